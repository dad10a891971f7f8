// OstrelMac on a real X server of the test's own: the real hot key pressed with xdotool, real
// typing into the composer, clicks in another X client, the idle fade, a refused grab, and the
// ways in from outside (`ostrel panel`, `ostrel send`, xdg-open ostrel://compose, and the handler the
// program registers for itself at its first launch).

#include "app/runtime.h"
#include "app/trayicon.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "notifier/arrivalnotifier.h"
#include "platform/clipboard.h"
#include "platform/hotkey_x11.h"
#include "testsupport.h"
#include "ui/composer/radialcomposer.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/inboxview.h"
#include "ui/panel/floatingpanel.h"
#include "ui/richeditor.h"
#include "xserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <qcoro/qcorotask.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {
// A command run to its end while this process keeps answering (the app lives here).
struct Run {
    // Stays at -1 when the program does not start, so a check for 0 fails.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Polls with QTest::qWait rather than blocking in waitForFinished(), because a command may be
// waiting for an answer from the application in this very process. A program that cannot be
// started gives a default Run.
Run run(const QString& program, const QStringList& args,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 60000)
        QTest::qWait(20);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// Sends real X input. A failed check marks the test as failed but returns only from this helper,
// not from its caller.
void xdotool(const QStringList& args) {
    const Run r = run(QStringLiteral("xdotool"), args);
    QVERIFY2(r.code == 0, r.err.constData());
}

// Bytes that do not parse give an empty object, whose values read as empty strings, so this can be
// polled until the expected text arrives.
QJsonObject draft(const TempStorage& storage) {
    return QJsonDocument::fromJson(storage.get(QStringLiteral("quick-draft.json"))).object();
}
} // namespace

class TestAppX11 : public QObject {
    Q_OBJECT

private:
    void launch() {
        runtime = std::make_unique<OstrelRuntime>(storage->settings, monitors.platform(clipboard));
        QString error;
        QCOMPARE(runtime->start(
                     {}, [this] { return inbox.get(); }, {}, &error),
                 OstrelRuntime::Outcome::Running);
        // The window follows on the event loop's next turn.
        QTRY_VERIFY(runtime->delegate()->inboxWindow() && runtime->delegate()->inboxWindow()->isVisible());
    }
    OstrelDelegate& delegate() { return *runtime->delegate(); }
    FloatingPanel* panel() { return delegate().panel(); }
    bool panelShown() { return panel() && panel()->isVisible(); }

    // The pointer at `at`, the hot key, the panel mapped there.
    void showPanelAt(QPoint at) {
        // The hot key toggles, so the panel must be hidden when this is called; otherwise the key
        // would send and dismiss.
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
        QTRY_VERIFY(panelShown());
        // xdotool types into whatever has the focus, so keys sent before this point could miss the
        // editor.
        QTRY_VERIFY(panel()->composer()->editor()->hasFocus());
    }
    QStringList texts() {
        QStringList all;
        for (const OstrelItem& item : inbox->entries())
            all << item.text;
        return all;
    }

private Q_SLOTS:
    void init() {
        storage = std::make_unique<TempStorage>();
        config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
        inbox = std::make_unique<Inbox>(storage->settings, false, Transport{});
    }
    // Runs after a failed test too. The runtime goes first because it uses the inbox, and the
    // storage last because both were built on its settings.
    void cleanup() {
        runtime.reset();
        inbox.reset();
        storage.reset();
    }

    void hotKeyOpensThePanelCentredOnThePointer() {
        launch();
        showPanelAt(QPoint(500, 350));
        // The panel is 420 wide and high, so its top left is the pointer less 210 each way: 500 -
        // 210 = 290 and 350 - 210 = 140.
        QCOMPARE(panel()->frameGeometry(), QRect(290, 140, 420, 420));
        // Near a corner it stays on the screen.
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
        // The panel has to be gone first, as the next press in showPanelAt() would otherwise close
        // it.
        QTRY_VERIFY(!panelShown());
        showPanelAt(QPoint(1270, 790));
        // Centred on the pointer it would start at (1060, 580) and run to 1480 and 1000. It is
        // pushed back until its edges meet 860 + 420 = 1280 and 380 + 420 = 800.
        QCOMPARE(panel()->frameGeometry(), QRect(860, 380, 420, 420));
    }

    // This X server runs no compositing manager: the panel is cut to its disc, and its corners show
    // what is behind. Once a compositing manager owns its selection, the panel is whole again.
    void theFaceIsRoundWithoutACompositor() {
        const QPoint centre(600, 400);
        // The panel's square starts at (390, 190) and this patch at (392, 192). Its nearest pixel
        // is about 284 from the centre, well beyond the disc's radius of 210.
        const QRect corner(centre - QPoint(208, 208), QSize(8, 8)); // outside the disc
        // Another client's white window behind the panel's top left corner.
        QProcess behind;
        // The window starts at (372, 172) and is 60 wide and high, so it reaches to 432 and 232
        // and covers the whole patch.
        behind.start(QStringLiteral(OSTREL_XWINDOW),
                     {QString::number(corner.x() - 20), QString::number(corner.y() - 20),
                      QStringLiteral("60"), QStringLiteral("60")});
        // The helper's first output is taken as the sign that its window is up.
        QVERIFY(behind.waitForReadyRead(10000));
        launch();
        // Hidden so that the inbox window cannot cover the patch in place of the white window.
        delegate().inboxWindow()->hide();
        QScreen* screen = QGuiApplication::primaryScreen();
        QTest::qWait(200);
        // Window 0 is the root window, so the grab takes what the screen shows there, other
        // clients' windows included.
        const QImage white = screen->grabWindow(0, corner.x(), corner.y(), 8, 8).toImage();
        QCOMPARE(white.pixel(0, 0), qRgb(255, 255, 255));
        showPanelAt(centre);
        QCOMPARE(panel()->mask(), QRegion(panel()->rect(), QRegion::Ellipse));
        QTest::qWait(200);
        // The patch must look as it did before the panel came up, which shows that the corner is
        // really cut away and not merely painted in some colour.
        QCOMPARE(screen->grabWindow(0, corner.x(), corner.y(), 8, 8).toImage(), white);

        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        // The connection belongs to Qt and must not be closed here.
        xcb_connection_t* c = x11->connection();
        const char name[] = "_NET_WM_CM_S0";
        // X takes the name by its length, so the terminating null is left out of the count.
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        QVERIFY(atom);
        // It never has to be shown: winId() creates the native window, and that is enough to own a
        // selection. It must live until the last mask check, because the selection loses its owner
        // when the window is destroyed.
        QWindow manager;
        xcb_set_selection_owner(c, xcb_window_t(manager.winId()), atom->atom, XCB_CURRENT_TIME);
        // xcb allocates replies with malloc and leaves them to the caller to free.
        std::free(atom);
        // Setting the owner brings no reply and may still sit in the output buffer. The server
        // handles a connection's requests in order, so an answer to this later one proves that the
        // earlier one was carried out.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the request is done
        // Hidden directly, without the hot key, so that the next press shows the panel afresh
        // under the new owner.
        panel()->hide();
        showPanelAt(centre);
        QVERIFY(panel()->mask().isEmpty());
        // The end of its input tells the helper to finish.
        behind.closeWriteChannel();
        behind.waitForFinished(5000);
    }

    void typingAWordAndReturnSendsIt() {
        launch();
        showPanelAt(QPoint(600, 400));
        xdotool({QStringLiteral("type"), QStringLiteral("hello")});
        QTRY_COMPARE(draft(*storage).value(QStringLiteral("text")).toString(), QStringLiteral("hello"));
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_COMPARE(texts(), QStringList{QStringLiteral("hello")});
        QTRY_VERIFY(!panelShown());
        // The emptied draft is written on the writer thread, after the item.
        QTRY_COMPARE(draft(*storage).value(QStringLiteral("text")).toString(), QString());
        const QJsonObject emptied = draft(*storage);
        QVERIFY(emptied.contains(QStringLiteral("rich")));
        QVERIFY(!emptied.contains(QStringLiteral("image")));
    }

    void shiftReturnInsertsALineBreak() {
        launch();
        showPanelAt(QPoint(600, 400));
        xdotool({QStringLiteral("type"), QStringLiteral("first")});
        xdotool({QStringLiteral("key"), QStringLiteral("shift+Return")});
        xdotool({QStringLiteral("type"), QStringLiteral("second")});
        QTRY_COMPARE(panel()->composer()->plainText(), QStringLiteral("first\nsecond"));
        // Shift+Return must not have sent the first line.
        QVERIFY(inbox->entries().isEmpty());
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_COMPARE(texts(), QStringList{QStringLiteral("first\nsecond")});
    }

    void hotKeyAgainSendsAndDismisses() {
        launch();
        showPanelAt(QPoint(600, 400));
        xdotool({QStringLiteral("type"), QStringLiteral("again")});
        QTRY_COMPARE(panel()->composer()->plainText(), QStringLiteral("again"));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
        QTRY_VERIFY(!panelShown());
        // Compared once without waiting: the entry must already be there when the panel has gone.
        QCOMPARE(texts(), QStringList{QStringLiteral("again")});
    }

    // A click dismisses the panel everywhere except on its disc, and dismissing sends the typed
    // word.
    void clicks_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("dismisses");
        QTest::newRow("on the face, between the controls") << QStringLiteral("face") << false;
        QTest::newRow("in another X client's window") << QStringLiteral("other") << true;
        QTest::newRow("in the panel's transparent corner") << QStringLiteral("corner") << true;
        QTest::newRow("in the inbox window") << QStringLiteral("inbox") << true;
        QTest::newRow("in the inbox window, under its welcome sheet") << QStringLiteral("blocked") << true;
    }
    void clicks() {
        QFETCH(QString, where);
        QFETCH(bool, dismisses);
        // Another client's window at the top left, away from the panel.
        QProcess other;
        // The inbox window's welcome sheet shows until it was seen once.
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"))
            .setValue(QStringLiteral("ostrel.onboarding.seen.v2"), where != u"blocked");
        other.start(QStringLiteral(OSTREL_XWINDOW),
                    {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("200"), QStringLiteral("200")});
        QVERIFY(other.waitForReadyRead(10000));
        // Comes after the setting is written, because the inbox window's welcome sheet depends on
        // it.
        launch();
        InboxWindow* window = delegate().inboxWindow();
        window->hide();
        // Spans 0 to 499 across and starts at 520, while the panel around (800, 300) spans 590 to
        // 1009 and ends at 509, so the two do not overlap.
        window->setGeometry(0, 520, 500, 600); // left of and below the panel, partly off the screen
        window->show();
        QTest::qWait(200);
        showPanelAt(QPoint(800, 300));
        xdotool({QStringLiteral("type"), QStringLiteral("clicked")});
        // Every row has a word waiting, so a dismissal can be told by the entry it sends.
        QTRY_COMPARE(panel()->composer()->plainText(), QStringLiteral("clicked"));
        const QPoint centre(800, 300);
        QPoint target;
        // The offset of 130 each way is about 184 from the centre, inside the radius of 210. The
        // offset of 205 is about 290 away, outside the disc but still within the panel's square.
        if (where == u"face")
            target = centre + QPoint(-130, -130);
        else if (where == u"other")
            target = QPoint(100, 100);
        else if (where == u"corner")
            target = centre + QPoint(-205, -205);
        else {
            // A point of the window that no sheet covers (a blocked window gets no mouse events).
            const QWidget* sheet = QApplication::activeModalWidget();
            // The sheet must be there in the "blocked" row and in no other, or the rows would not
            // test what they say.
            QCOMPARE(sheet != nullptr, where == u"blocked");
            // This point and the fallback (480, 790) both lie in the inbox window, at opposite
            // ends. The check below fails the test if the sheet covers the chosen one.
            target = QPoint(20, 560);
            if (sheet && sheet->frameGeometry().contains(target))
                target = QPoint(480, 790);
            QVERIFY(!sheet || !sheet->frameGeometry().contains(target));
        }
        xdotool({QStringLiteral("mousemove"), QString::number(target.x()), QString::number(target.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        if (dismisses) {
            QTRY_VERIFY(!panelShown());
            QCOMPARE(texts(), QStringList{QStringLiteral("clicked")});
        } else {
            // Nothing is expected to happen, so there is no event to wait for. The pause gives a
            // wrong dismissal time to show itself.
            QTest::qWait(500);
            QVERIFY(panelShown());
            QVERIFY(inbox->entries().isEmpty());
        }
        other.closeWriteChannel();
        other.waitForFinished(5000);
    }

    void idleFadeHidesWithoutSendingAndTheWordStays() {
        launch();
        showPanelAt(QPoint(600, 400));
        xdotool({QStringLiteral("type"), QStringLiteral("later")});
        QTRY_COMPARE(draft(*storage).value(QStringLiteral("text")).toString(), QStringLiteral("later"));
        // Takes the pointer off the panel, which spans 390 to 809 across and 190 to 609 down.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        // Needs more than the five seconds QTRY_VERIFY allows by default, since the idle time must
        // pass first.
        QTRY_VERIFY_WITH_TIMEOUT(panel()->windowOpacity() < 1.0, 12000); // the fade has begun
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(), 5000);
        QVERIFY(inbox->entries().isEmpty());
        QCOMPARE(draft(*storage).value(QStringLiteral("text")).toString(), QStringLiteral("later"));
        showPanelAt(QPoint(600, 400));
        // The fade lowered the opacity, so showing the panel again has to restore it.
        QCOMPARE(panel()->windowOpacity(), 1.0);
        QCOMPARE(panel()->composer()->plainText(), QStringLiteral("later"));

        // After a restart the panel's composer reads the word back from its draft.
        runtime.reset();
        // Replaced only once the old runtime is gone. launch() then hands the new inbox to the new
        // runtime, with the same storage underneath.
        inbox = std::make_unique<Inbox>(storage->settings, false, Transport{});
        launch();
        showPanelAt(QPoint(600, 400));
        QCOMPARE(panel()->composer()->plainText(), QStringLiteral("later"));
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_COMPARE(texts(), QStringList{QStringLiteral("later")});
    }

    // "Quit Ostrel" with the panel up ends the application: the inbox window, which only hides when
    // it is closed, does not hold it up, nor does the panel. In a process of its own with main()'s
    // event loop, which closes windows in its own order.
    // The tray counts what arrived while the inbox window was not seen, marks a line that does not
    // work, and forgets the count once the window is the active one.
    void trayFollowsArrivalsAndTheLine() {
        launch();
        QSystemTrayIcon* tray = delegate().trayIcon();
        QVERIFY(tray);
        const auto shows = [](const QIcon& icon) { return icon.pixmap(22, 22).toImage(); };
        const QImage plain = shows(TrayIcon::icon());
        QCOMPARE(tray->toolTip(), u"Ostrel"_s);
        QCOMPARE(shows(tray->icon()), plain);

        InboxWindow* window = delegate().inboxWindow();
        window->hide();
        QTRY_VERIFY(!window->seenNow());
        Q_EMIT inbox->itemsArrived({QUuid::createUuid()});
        Q_EMIT inbox->itemsArrived({QUuid::createUuid(), QUuid::createUuid()});
        QCOMPARE(delegate().unread(), 3);
        QCOMPARE(tray->toolTip(), u"Ostrel · 3 new items"_s);
        QVERIFY(shows(tray->icon()) != plain);

        delegate().showInbox();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE(delegate().unread(), 0);
        QCOMPARE(tray->toolTip(), u"Ostrel"_s);
        QCOMPARE(shows(tray->icon()), plain);
        // Seen as it arrives, also while a sheet of the window (the history) is the active window.
        Q_EMIT inbox->itemsArrived({QUuid::createUuid()});
        QCOMPARE(delegate().unread(), 0);
        window->view()->openInbox();
        QTRY_VERIFY([&] {
            const QWidget* active = QApplication::activeWindow();
            return active && active != window && active->parentWidget() &&
                   active->parentWidget()->window() == window;
        }());
        Q_EMIT inbox->itemsArrived({QUuid::createUuid()});
        QCOMPARE(delegate().unread(), 0);

        // A pass with no service to reach: the line does not work, and the tray says why.
        QCoro::waitFor(inbox->syncNow());
        QVERIFY(inbox->lineState() != Inbox::LineState::working);
        QCOMPARE(tray->toolTip(), u"Ostrel · "_s + inbox->status());
        QVERIFY(shows(tray->icon()) != plain);
    }

    // The menu's notification entry turns the notices off and is remembered at the next launch; a
    // notice's Open shows the inbox window at that item.
    void notificationEntryAndOpen() {
        std::optional<QUuid> wanted;
        for (int i = 0; i < 40; ++i) {
            const auto id = inbox->saveItem(u"item %1"_s.arg(i), std::nullopt, std::nullopt);
            QVERIFY(id);
            if (i == 3)
                wanted = id;
        }
        launch();
        const auto forget = qScopeGuard(
            [] { QSettings(u"Ostrel"_s, u"Ostrel"_s).remove(OstrelDelegate::notificationsKey()); });
        QAction* entry = delegate().trayMenu()->findChild<QAction*>(u"notifyArrivals"_s);
        QVERIFY(entry);
        QVERIFY(entry->isChecked());
        QVERIFY(delegate().arrivals()->enabled());
        entry->trigger();
        QVERIFY(!delegate().arrivals()->enabled());
        QCOMPARE(QSettings(u"Ostrel"_s, u"Ostrel"_s).value(OstrelDelegate::notificationsKey()).toBool(),
                 false);
        {
            OstrelDelegate later(inbox.get(), monitors.platform(clipboard));
            QVERIFY(!later.arrivals()->enabled());
        }
        entry->trigger();
        QVERIFY(delegate().arrivals()->enabled());

        InboxWindow* window = delegate().inboxWindow();
        window->hide();
        Q_EMIT delegate().arrivals()->openRequested(*wanted);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        HistoryListView* shown = nullptr;
        QTRY_VERIFY([&] {
            for (auto* list : window->findChildren<HistoryListView*>(u"historyList"_s))
                if (list->isVisible())
                    shown = list;
            return shown != nullptr;
        }());
        QCOMPARE(shown->currentIndex().data(Qt::DisplayRole).toString(), u"item 3"_s);
        QTRY_VERIFY(shown->viewport()->rect().intersects(shown->visualRect(shown->currentIndex())));
    }

    void trayQuitEndsTheApplicationWithThePanelShown() {
        QProcess host;
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral(OSTREL_QUIT_HOST), {});
        QVERIFY(host.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(host.canReadLine() || host.state() == QProcess::NotRunning, 30000);
        QCOMPARE(host.readLine(), QByteArray("quitting\n"));
        QElapsedTimer since;
        since.start();
        // (Already over when the line was read, it waits for nothing.)
        QVERIFY2(host.state() == QProcess::NotRunning || host.waitForFinished(2000),
                 "the application still runs 2 s after the Quit");
        qInfo("ended %lld ms after the Quit", since.elapsed());
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
    }

    void keyTakenByAnotherClientIsLoggedAndTheMenuStillOpensThePanel() {
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        {
            X11HotKey grab(other);
            QCOMPARE(grab.registerShortcut(), 0);
            QTest::ignoreMessage(QtInfoMsg, "Ostrel shortcut registration failed: 10");
            launch();
            QVERIFY(delegate().inboxWindow()->isVisible()); // the launch went on
            const QList<QAction*> menu = delegate().trayMenu()->actions();
            QCOMPARE(menu.first()->text(), QStringLiteral("Quick send  Ctrl+Alt+Space"));
            menu.first()->trigger();
            QTRY_VERIFY(panelShown());
            menu.first()->trigger();
            QTRY_VERIFY(!panelShown());
        }
        xcb_disconnect(other);
    }

    void ostrelPanelToggles() {
        launch();
        // The command is a process of its own, and the application in this process can answer it
        // because run() keeps events going.
        const Run first = run(QStringLiteral(OSTREL_CLI), {QStringLiteral("panel")}, storage->environment());
        QCOMPARE(first.code, 0);
        QTRY_VERIFY(panelShown());
        const Run second = run(QStringLiteral(OSTREL_CLI), {QStringLiteral("panel")}, storage->environment());
        QCOMPARE(second.code, 0);
        QTRY_VERIFY(!panelShown());
    }

    void ostrelSendIsCarriedOutByTheRunningApp() {
        launch();
        const Run r =
            run(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), QStringLiteral("from a terminal")},
                storage->environment());
        const QByteArray id = r.out.trimmed();
        // On success the command prints only the new entry's id, so the output must parse as a
        // UUID.
        QVERIFY2(QUuid::fromString(QString::fromLatin1(id)).isNull() == false, r.err.constData());
        QVERIFY2(!r.err.contains("Another Ostrel process"), r.err.constData()); // not refused: handed over
        // The application's own history shows it at once.
        QCOMPARE(texts(), QStringList{QStringLiteral("from a terminal")});
        // The id printed in the terminal must be that of the entry in the history, not one made up
        // by the command.
        QCOMPARE(OstrelJson::uuidBytes(inbox->entries().first().id), id);
        // Standard input and relative paths are the terminal's, not the application's.
        QProcess piped;
        // run() offers no way to write input, so this process is set up by hand.
        piped.setProcessEnvironment(storage->environment());
        piped.start(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), QStringLiteral("-")});
        piped.write("piped\ntext");
        // Ends the command's standard input. Without it, a read to the end of the text would not
        // return.
        piped.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(piped.state() == QProcess::NotRunning, 60000);
        QTRY_VERIFY(texts().contains(QStringLiteral("piped\ntext")));
    }

    void xdgOpenOfTheSchemeReachesTheRunningInstance() {
        launch();
        QTemporaryDir home;
        QFile installed(QStringLiteral(OSTREL_DESKTOP_FILE));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QByteArray entry = installed.readAll();
        QVERIFY(entry.contains("MimeType=x-scheme-handler/ostrel;"));
        // The entry as installed, pointing at this build's binary.
        const qsizetype exec = entry.indexOf("Exec=");
        // Replaces from "Exec=" up to the first space and keeps the arguments: in "Exec=abc %u"
        // only "Exec=abc" changes and " %u" stays.
        entry.replace(exec, entry.indexOf(' ', exec) - exec, "Exec=" OSTREL_APP);
        // QSaveFile does not create missing folders, so they are made first.
        QDir().mkpath(home.path() + QStringLiteral("/data/applications"));
        QDir().mkpath(home.path() + QStringLiteral("/config"));
        QSaveFile desktop(home.path() + QStringLiteral("/data/applications/ostrel.desktop"));
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        desktop.write(entry);
        // Only the commit puts the file under its final name, so it must precede the tools that
        // look for it.
        QVERIFY(desktop.commit());
        QProcessEnvironment env = storage->environment();
        // Private data and config folders keep the association made here apart from those of the
        // account running the test.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        // xdg-open picks a desktop's own opener by such variables. Without them it takes its
        // generic path, which follows the association set below.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
            env.remove(QString::fromLatin1(name));
        // Rebuilds the cache that maps URL schemes to desktop entries in this folder.
        QCOMPARE(run(QStringLiteral("update-desktop-database"),
                     {home.path() + QStringLiteral("/data/applications")}, env)
                     .code,
                 0);
        QCOMPARE(run(QStringLiteral("xdg-mime"),
                     {QStringLiteral("default"), QStringLiteral("ostrel.desktop"),
                      QStringLiteral("x-scheme-handler/ostrel")},
                     env)
                     .code,
                 0);
        // The handler is started as a second instance: it hands the URL over and ends.
        const Run open = run(QStringLiteral("xdg-open"), {QStringLiteral("ostrel://compose")}, env);
        QVERIFY2(open.code == 0, open.err.constData());
        QTRY_VERIFY(panelShown());
        // Opening the same URL while the panel is up closes it, as the hot key does.
        QVERIFY(run(QStringLiteral("xdg-open"), {QStringLiteral("ostrel://compose")}, env).code == 0);
        QTRY_VERIFY(!panelShown());
    }

    // Run from the build tree, OstrelMac becomes the user's ostrel:// handler at its first launch
    // when none is registered, or the registered one is gone, so that xdg-open reaches it; a
    // handler that is there is left alone.
    void firstLaunchRegistersTheUrlHandler_data() {
        QTest::addColumn<QByteArray>("registered"); // the user's default before the launch
        QTest::addColumn<bool>("entryThere");       // and whether its desktop entry exists
        QTest::addColumn<bool>("registers");
        QTest::newRow("none") << QByteArray() << false << true;
        QTest::newRow("gone") << QByteArray("ostrel-gone.desktop") << false << true;
        QTest::newRow("there") << QByteArray("ostrel-other.desktop") << true << false;
    }
    void firstLaunchRegistersTheUrlHandler() {
        QFETCH(QByteArray, registered);
        QFETCH(bool, entryThere);
        QFETCH(bool, registers);
        QTemporaryDir home;
        const QString data = home.path() + QStringLiteral("/data");
        const QString config = home.path() + QStringLiteral("/config");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/applications")) && QDir().mkpath(config));
        const auto write = [](const QString& path, const QByteArray& bytes) {
            QSaveFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit());
        };
        if (!registered.isEmpty())
            write(config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/ostrel=" + registered + '\n');
        if (entryThere)
            write(data + QStringLiteral("/applications/") + QString::fromLatin1(registered),
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
                  "MimeType=x-scheme-handler/ostrel;\nNoDisplay=true\n");
        QProcessEnvironment env = storage->environment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.path() + QStringLiteral("/system"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
            env.remove(QString::fromLatin1(name));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(OSTREL_APP));
        QVERIFY(app.waitForStarted());
        auto stop = qScopeGuard([&] {
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
        });
        // The program's visible windows with this title.
        const auto windows = [&](const QString& title) {
            const Run search =
                run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(app.processId()), QStringLiteral("--name"),
                     u'^' + title + u'$'});
            const QByteArray ids = search.out.trimmed();
            return ids.isEmpty() ? 0 : int(ids.count('\n') + 1);
        };
        // The inbox window maps once the event loop runs, after the check at start.
        QTRY_VERIFY_WITH_TIMEOUT(windows(QStringLiteral("Ostrel")) >= 1, 20000);
        const QString entry = data + QStringLiteral("/applications/ostrel.desktop");
        const QByteArray handler = run(QStringLiteral("xdg-mime"),
                                       {QStringLiteral("query"), QStringLiteral("default"),
                                        QStringLiteral("x-scheme-handler/ostrel")},
                                       env)
                                       .out.trimmed();
        if (!registers) {
            QCOMPARE(handler, registered);
            QVERIFY(!QFile::exists(entry));
            return;
        }
        QCOMPARE(handler, QByteArray("ostrel.desktop"));
        QFile written(entry);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray exec =
            "Exec=" + QFileInfo(QStringLiteral(OSTREL_APP)).canonicalFilePath().toUtf8() + " %u\n";
        QVERIFY2(written.readAll().contains(exec), exec.constData());
        // xdg-open now reaches the running application: its panel opens.
        QCOMPARE(windows(QStringLiteral("Quick send")), 0);
        const Run open = run(QStringLiteral("xdg-open"), {QStringLiteral("ostrel://compose")}, env);
        QVERIFY2(open.code == 0, open.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(windows(QStringLiteral("Quick send")), 1, 20000);
    }

private:
    // Members are destroyed in reverse order, so the runtime stays last in this list: it uses
    // those above it.
    std::unique_ptr<TempStorage> storage;
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<Inbox> inbox;
    SystemClipboard clipboard;
    FakeMonitors monitors; // the monitor controls are tested on their own
    std::unique_ptr<OstrelRuntime> runtime;
};

// The order matters: the X server must be up and DISPLAY set before QApplication is built, because
// that is when Qt connects. The server is declared first and so outlives the application.
int main(int argc, char** argv) {
    XServer x(46);
    if (!x.running()) {
        std::fprintf(stderr, "tst_app_x11: Xvfb could not be started\n");
        return 1;
    }
    qputenv("DISPLAY", x.display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // Tests go on after windows have closed, so the last one closing must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // Made after the application object and destroyed before it, since its members include the
    // clipboard and the runtime with its windows.
    TestAppX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_x11.moc"
