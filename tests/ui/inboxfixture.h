#pragma once

// The inbox window's content on a real X server: an Inbox over a storage folder of its own, the
// user defaults in a folder of their own, and helpers to find, click and wait for widgets.

#include "core/activities.h"
#include "core/error.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "platform/clipboard.h"
#include "testsupport.h"
#include "ui/inbox/inboxview.h"
#include "ui/style/style.h"
#include "xclip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

inline void setOnboardingSeen(bool seen) {
    QSettings s(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"));
    if (seen)
        s.setValue(InboxView::onboardingKey(), true);
    else
        s.remove(InboxView::onboardingKey());
    s.sync();
}

// The window tests' start: xclip reads the clipboard back, and the user defaults live in `config`.
inline void useWindowTestEnvironment(const QTemporaryDir& config) {
    QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_qs).isEmpty(), "xclip is not installed");
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
}

// A window test's main(): on the real X server that scripts/test starts (the clipboard is read back
// by another process), in the application's dark theme.
template <typename Test> int runWindowTest(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    OstrelStyle::applyDarkTheme(app);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

template <typename W = QWidget> W* child(QObject& root, const QString& name) {
    W* w = root.findChild<W*>(name);
    if (!w)
        qWarning("no widget named %s", qPrintable(name));
    return w;
}

inline void click(QWidget* w) {
    QVERIFY(w);
    QVERIFY2(w->isVisible(), qPrintable(w->objectName() + u" is not visible"_qs));
    QVERIFY2(w->isEnabled(), qPrintable(w->objectName() + u" is disabled"_qs));
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

inline QByteArray xclipOut(const QString& type = u"UTF8_STRING"_qs) {
    return xclipRead(type).out;
}

// The inbox view in a top-level window of the given width, onboarding done unless asked otherwise.
struct ViewFixture {
    explicit ViewFixture(int width = 1120, int height = 780, bool onboarded = true,
                         const QList<OstrelItem>& items = {}) {
        for (const OstrelItem& item : items)
            storage.put(HistoryStore::pendingFile(item.id), item.toJson());
        setOnboardingSeen(onboarded);
        inbox = std::make_unique<Inbox>(storage.settings, false, offlineTransport());
        QObject::connect(inbox.get(), &Inbox::copyRequested, &clipboard, &SystemClipboard::write);
        view = std::make_unique<InboxView>(*inbox, monitors.platform(clipboard), activities);
        view->resize(width, height);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    ~ViewFixture() {
        // Sheets are children of the view; close them first so no modal state outlives the test.
        for (QDialog* d : view->findChildren<QDialog*>())
            d->hide();
    }
    explicit ViewFixture(const QList<OstrelItem>& items) : ViewFixture(1120, 780, true, items) {}
    template <typename W = QWidget> W* find(const QString& name) { return child<W>(*view, name); }

    TempStorage storage;
    SystemClipboard clipboard;
    FakeMonitors monitors;
    OstrelActivities activities{storage.folder()};
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<InboxView> view;
};
