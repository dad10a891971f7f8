// The composer's tests share one fixture: a storage folder, a history and a composer, with the
// displays, the clipboard and the activities it works with.

#pragma once

#include "core/activities.h"
#include "core/error.h"
#include "core/files.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "richtext/richtext.h"
#include "testsupport.h"
#include "ui/activitystack.h"
#include "ui/composer/composercard.h"
#include "ui/composer/draft.h"
#include "ui/composer/orbitbutton.h"
#include "ui/composer/radialcomposer.h"
#include "ui/composer/radialface.h"
#include "ui/composer/scaledcomposer.h"
#include "ui/composer/syncswitch.h"
#include "ui/controlslider.h"
#include "ui/richeditor.h"
#include "ui/style/style.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMainWindow>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

// A small picture with one translucent pixel, as PNG.
inline QByteArray samplePng(QRgb colour = qRgb(200, 40, 30)) {
    QImage img(12, 8, QImage::Format_ARGB32);
    img.fill(colour);
    img.setPixel(2, 3, qRgba(1, 2, 3, 200));
    return pngBytes(img);
}

inline std::unique_ptr<QTextDocument> boldDocument(const QString& plain, const QString& bold) {
    auto doc = std::make_unique<QTextDocument>();
    QTextCursor c(doc.get());
    c.insertText(plain);
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    c.insertText(bold, f);
    return doc;
}

inline bool hasBoldRun(const QTextDocument& doc, const QString& text) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text() == text && it.fragment().charFormat().fontWeight() >= QFont::Bold)
                return true;
    return false;
}

inline QJsonObject jsonObject(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The display server's outputs as the composer sees them: a laptop panel, and an external monitor
// when asked for.
struct Displays : FakeMonitors {
    explicit Displays(bool external = false) { set(external); }
    void set(bool external) {
        gamma.list = {DisplayOutput{1, u"eDP-1"_s, u"Panel"_s, true, 10}};
        if (external)
            gamma.list << DisplayOutput{2, u"HDMI-1"_s, QString(), true, 11};
    }
};

// One storage folder, one history and one composer, with its close action counted.
struct Fixture {
    explicit Fixture(bool embedded = false, bool external = false) : displays(external) { make(embedded); }
    void make(bool embedded) {
        composer.reset();
        inbox = std::make_unique<Inbox>(storage.settings, false, offlineTransport());
        composer =
            std::make_unique<RadialComposer>(*inbox, displays.platform(clipboard), activities, embedded);
        composer->setClose([this] { ++closes; });
        composer->show();
    }
    // The draft as written: its writes run on the inbox's writer thread.
    QByteArray draft() const {
        inbox->waitForWrites();
        return storage.get(composer->draftFileName());
    }
    RichEditor* editor() const { return composer->editor(); }
    void showAndFocus() {
        QVERIFY(QTest::qWaitForWindowExposed(composer.get()));
        composer->activateWindow();
        composer->focusEditor();
        QTRY_VERIFY(editor()->hasFocus());
    }

    Displays displays;
    TempStorage storage;
    FakeClipboard clipboard;
    OstrelActivities activities{storage.folder()};
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<RadialComposer> composer;
    int closes = 0;
};
