// The composer on a real X server: keys typed through the server (xdotool) into a composer that took
// the keyboard focus by itself, and its Paste button reading what another X client (xclip) offers.

#include "core/activities.h"
#include "core/error.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "platform/clipboard.h"
#include "richtext/richtext.h"
#include "testsupport.h"
#include "ui/composer/orbitbutton.h"
#include "ui/composer/radialcomposer.h"
#include "ui/composer/radialface.h"
#include "ui/richeditor.h"
#include "ui/style/style.h"
#include "xclip.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {
// True only when xdotool started, ended by itself within ten seconds and returned 0; a failed
// start gives false too. The wait blocks without running the event loop, so the input it sent is
// handled only once the caller waits with a QTRY_ macro.
bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(u"xdotool"_s, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A composer of the panel in a window of its own, shown as the hot key would show it.
struct Shown {
    // The window flag is set before show(), because Qt hides a widget whose window flags change.
    Shown() {
        composer = std::make_unique<RadialComposer>(inbox, monitors.platform(clipboard), activities, false);
        composer->setClose([this] { ++closes; });
        composer->setWindowFlag(Qt::FramelessWindowHint);
        composer->move(100, 80);
        composer->show();
    }
    RichEditor* editor() const { return composer->editor(); }

    // Members are destroyed in reverse order, so the composer goes before the inbox, activities
    // and clipboard it was built from, and the storage folder goes last.
    TempStorage storage;
    SystemClipboard clipboard;
    FakeMonitors monitors;
    OstrelActivities activities{storage.folder()};
    Inbox inbox{storage.settings, false, offlineTransport()};
    std::unique_ptr<RadialComposer> composer;
    int closes = 0;
};
} // namespace

// Each `_data` function feeds the test of the same name, and every row builds its own Shown, so no
// text, entry or close count carries over between rows.
class TestComposerX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // When a check here fails, Qt Test runs none of the test functions.
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == u"xcb", "needs the X server that scripts/test starts");
        QVERIFY2(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool is not installed");
        QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_s).isEmpty(), "xclip is not installed");
        OstrelStyle::applyDarkTheme(*qApp);
    }
    // Runs after every row, failed ones included, so that one row's clipboard offer is not left
    // for the next.
    void cleanup() { m_owner.stop(); }

    void typedKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Return sends") << u"Return"_s << true;
        QTest::newRow("Control+Return sends") << u"ctrl+Return"_s << true;
        QTest::newRow("Escape sends") << u"Escape"_s << true;
        QTest::newRow("Shift+Return breaks the line") << u"shift+Return"_s << false;
        QTest::newRow("Alt+Return breaks the line") << u"alt+Return"_s << false;
    }
    void typedKeys() {
        QFETCH(QString, key);
        QFETCH(bool, sends);
        Shown s;
        // xdotool is given no window, so its keys go to whichever one has the focus; typing before
        // this one is active would lose them.
        QVERIFY(QTest::qWaitForWindowActive(s.composer.get()));
        // The caret is in the editor without a click.
        QTRY_VERIFY(s.editor()->hasFocus());
        QVERIFY(xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"hey"_s}));
        // The whole word must have arrived before the key under test is sent.
        QTRY_COMPARE(s.composer->plainText(), u"hey"_s);
        QVERIFY(xdotool({u"key"_s, key}));
        if (sends) {
            // Only the entry is waited for. The close and the emptied editor are checked without
            // waiting, so they must have happened by the time it is seen.
            QTRY_COMPARE(s.inbox.entries().size(), 1);
            QCOMPARE(s.inbox.entries().first().text, u"hey"_s);
            QCOMPARE(s.closes, 1);
            QCOMPARE(s.composer->plainText(), QString());
        } else {
            // The extra letter shows that the caret sits on a new line of an editor still in use:
            // "hey", the break, then "x". Waiting for it also gives a wrongly sent entry time to
            // show up below.
            QVERIFY(xdotool({u"type"_s, u"x"_s}));
            QTRY_COMPARE(s.composer->plainText(), u"hey\nx"_s);
            QVERIFY(s.inbox.entries().isEmpty());
            QCOMPARE(s.closes, 0);
        }
    }

    void pasteButtonReadsAnotherClient_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text"); // the editor after pasting over "before"
        QTest::addColumn<bool>("image");
        // The sides differ, so an image with width and height swapped would fail the size check.
        QImage picture(9, 7, QImage::Format_RGB32);
        picture.fill(qRgb(10, 200, 90));
        // The space after a control word belongs to it, and the braces only group, so the expected
        // text has single spaces: "from another client".
        QTest::newRow("RTF replaces the text")
            << u"text/rtf"_s << QByteArray("{\\rtf1 from {\\b another} client}") << u"from another client"_s
            << false;
        QTest::newRow("plain text replaces the text")
            << u"UTF8_STRING"_s << QByteArray("plain words") << u"plain words"_s << false;
        QTest::newRow("an image is attached, the text stays")
            << u"image/png"_s << pngBytes(picture) << u"before"_s << true;
    }
    void pasteButtonReadsAnotherClient() {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, image);
        Shown s;
        QVERIFY(QTest::qWaitForWindowExposed(s.composer.get()));
        QTextDocument before;
        before.setPlainText(u"before"_s);
        s.composer->setRich(before);
        QVERIFY(m_owner.offer(type, bytes));

        // A real click through the server, on the Paste circle.
        OrbitButton* paste = s.composer->face()->orbit(u"Paste"_s);
        // The circle's centre is in the button's own coordinates, while xdotool moves the pointer
        // in those of the screen.
        const QPoint at = paste->mapToGlobal(paste->circleRect().center().toPoint());
        QVERIFY(
            xdotool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s}));
        // In the image row the text is "before" from the start, so this passes at once and the
        // next line does the waiting; in the text rows it is the other way round.
        QTRY_COMPARE(s.composer->plainText(), text);
        QTRY_COMPARE(s.composer->image().has_value(), image);
        if (image) {
            const QImage attached = QImage::fromData(*s.composer->image(), "PNG");
            QCOMPARE(attached.size(), QSize(9, 7));
            // (4, 3) is the middle pixel of a 9 by 7 image.
            QCOMPARE(attached.pixelColor(4, 3), QColor(10, 200, 90));
        }
    }

private:
    // Kept here and not in the test function, so that cleanup() can stop it even when a failed
    // check left the function early.
    ClipboardOwner m_owner;
};

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin as it is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestComposerX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_composerx11.moc"
