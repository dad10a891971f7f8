// Fast use under a real window manager on a busy machine: hot key, typing and Return repeated with
// xdotool, as a person who knows the panel uses it, while every core runs a busy loop. xfwm4, then
// openbox, manages the X server (each maps and focuses the panel when it gets round to it), with a
// tint2 panel holding the tray; a second device joined with `ostrel join` receives. Every text must
// be saved once, uploaded once and received once. Then, with the panel beside the inbox window, both
// composers show one level and one failure raises one alert; last, the tray's own Quit ends the
// application with the panel shown.

#include "desktop.h"
#include "endprocess.h"
#include "localservice.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {
constexpr int Wait = 90000;
constexpr int Cycles = 20;

// One busy loop per core for as long as it lives.
class Load {
public:
    Load() {
        for (int i = 0; i < QThread::idealThreadCount(); ++i) {
            auto* p = new QProcess;
            p->start(u"sh"_qs, {u"-c"_qs, u"while :; do :; done"_qs});
            m_loops.emplace_back(p);
        }
    }
    ~Load() {
        for (auto& p : m_loops) {
            p->kill();
            p->waitForFinished();
        }
    }
    bool running() const {
        return std::all_of(m_loops.begin(), m_loops.end(),
                           [](const auto& p) { return p->state() == QProcess::Running; });
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// How often each of `texts` occurs in `ostrel list --json`'s lines.
QMap<QString, int> counts(const QByteArray& listJson, const QStringList& texts) {
    QMap<QString, int> n;
    for (const QString& t : texts)
        n.insert(t, 0);
    for (const QByteArray& line : listJson.split('\n')) {
        const QString text = QJsonDocument::fromJson(line).object().value(u"text"_qs).toString();
        if (n.contains(text))
            ++n[text];
    }
    return n;
}

// The texts of `ostrel list --json`'s lines, newest first.
QString allTexts(const QByteArray& listJson) {
    QStringList all;
    for (const QByteArray& line : listJson.split('\n'))
        if (!line.isEmpty())
            all << QJsonDocument::fromJson(line).object().value(u"text"_qs).toString();
    return all.join(u" | "_qs);
}

QString wrongCounts(const QMap<QString, int>& counts) {
    QStringList wrong;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() != 1)
            wrong << u"\"%1\" %2 times"_qs.arg(it.key()).arg(it.value());
    return wrong.join(u", "_qs);
}
} // namespace

class TestFastUse : public QObject {
    Q_OBJECT

    LocalService m_service;
    std::unique_ptr<Desktop> m_sender;
    QProcess m_windowManager;
    QProcess m_tray;
    QProcess m_wmBus;  // the session bus xfwm4 reads its settings over
    QString m_manager; // the one running
    QProcessEnvironment m_wmEnv;
    QTemporaryDir m_wmHome; // the window manager's and the panel's settings, never the user's
    QTemporaryDir m_receiver{QDir::tempPath() + u"/ostrel-receiver-XXXXXX"_qs};

    struct Run {
        int code = -1;
        QByteArray out, err;
    };
    Run ostrel(const QProcessEnvironment& env, const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(OSTREL_CLI), arguments);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    QProcessEnvironment receiverEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = m_service.settings.cbegin(); it != m_service.settings.cend(); ++it)
            env.insert(it.key(), it.value());
        env.insert(u"OSTREL_GROUP_CONTAINER"_qs, m_receiver.path() + u"/group"_qs);
        env.insert(u"OSTREL_DEVICE_LABEL"_qs, u"Studio"_qs);
        env.insert(u"XDG_CONFIG_HOME"_qs, m_receiver.path() + u"/config"_qs);
        env.insert(u"XDG_DATA_HOME"_qs, m_receiver.path() + u"/data"_qs);
        env.insert(u"XDG_RUNTIME_DIR"_qs, m_receiver.path() + u"/runtime"_qs);
        env.remove(u"DISPLAY"_qs);
        return env;
    }
    // Keys as a person presses them. Not --clearmodifiers: it reads the modifiers before it starts
    // and presses again at its end those it found down, and on a loaded server it can find the hot
    // key's Control and Alt still down (their releases wait behind the keyboard's freeze at the
    // press), leaving them pressed for every key typed after.
    bool press(const QString& keys) { return m_sender->xdo({u"key"_qs, keys}); }
    // The window manager that names itself on the root window, if any.
    QString windowManagerName() {
        QProcess p;
        p.setProcessEnvironment(m_wmEnv);
        p.start(u"sh"_qs, {u"-c"_qs, u"xprop -id $(xprop -root _NET_SUPPORTING_WM_CHECK | "
                                     u"sed -n 's/.*window id # //p') _NET_WM_NAME"_qs});
        p.waitForFinished(10000);
        const QByteArray out = p.readAllStandardOutput();
        const qsizetype quote = out.indexOf('"');
        return quote < 0 ? QString() : QString::fromUtf8(out.mid(quote + 1).chopped(2)).toLower();
    }
    void stopWindowManager() {
        for (QProcess* p : {&m_tray, &m_windowManager})
            if (p->state() != QProcess::NotRunning) {
                endProcess(*p, 5000);
            }
        m_manager.clear();
    }
    // `manager` (openbox or xfwm4) and a tint2 panel with the tray on the sender's screen; xfwm4
    // reads its settings over a session bus of the test's own, as in its desktop.
    void runWindowManager(const QString& manager) {
        if (m_manager == manager)
            return;
        stopWindowManager();
        m_windowManager.setProcessEnvironment(m_wmEnv);
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (manager == u"xfwm4")
            m_windowManager.start(manager, {u"--compositor=off"_qs, u"--replace"_qs});
        else
            m_windowManager.start(manager, {u"--replace"_qs});
        QVERIFY(m_windowManager.waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(windowManagerName().startsWith(manager),
                                  qPrintable(manager + u" does not manage the screen"_qs), 20000);
        m_tray.setProcessEnvironment(m_wmEnv);
        m_tray.setStandardOutputFile(QProcess::nullDevice());
        m_tray.setStandardErrorFile(QProcess::nullDevice());
        m_tray.start(u"tint2"_qs, {});
        QVERIFY(m_tray.waitForStarted(10000));
        m_manager = manager;
    }

private Q_SLOTS:
    void initTestCase() {
        for (const char* tool : {"xdotool", "openbox", "xfwm4", "tint2", "dbus-daemon", "xprop", "Xvfb"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(u"%1 is not installed"_qs.arg(QString::fromLatin1(tool))));
        QVERIFY2(m_service.start(), "the local service did not start");
        m_sender = std::make_unique<Desktop>(u"Mac"_qs, 58);
        QVERIFY2(m_sender->x.running(), "no X server");
        // A key held past the repeat delay repeats: a person typing does not hold one that long, but
        // xdotool starved by the load does between its press and its release ("repppppp").
        xcb_connection_t* c = xcb_connect(m_sender->x.display.toUtf8().constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(c));
        const uint32_t off = XCB_AUTO_REPEAT_MODE_OFF;
        std::free(
            xcb_request_check(c, xcb_change_keyboard_control_checked(c, XCB_KB_AUTO_REPEAT_MODE, &off)));
        xcb_disconnect(c);
        m_wmEnv = QProcessEnvironment::systemEnvironment();
        m_wmEnv.insert(u"DISPLAY"_qs, m_sender->x.display);
        m_wmEnv.insert(u"HOME"_qs, m_wmHome.path());
        m_wmEnv.insert(u"XDG_CONFIG_HOME"_qs, m_wmHome.path() + u"/config"_qs);
        m_wmEnv.insert(u"XDG_CACHE_HOME"_qs, m_wmHome.path() + u"/cache"_qs);
        m_wmEnv.insert(u"NO_AT_BRIDGE"_qs, u"1"_qs); // no accessibility bus for the test to leave behind
        m_wmBus.start(u"dbus-daemon"_qs, {u"--session"_qs, u"--nofork"_qs, u"--print-address"_qs});
        QVERIFY(m_wmBus.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_wmBus.canReadLine(), 10000);
        m_wmEnv.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, QString::fromUtf8(m_wmBus.readLine().trimmed()));
        runWindowManager(u"openbox"_qs);
        QMap<QString, QString> settings = m_service.settings;
        settings.insert(u"OSTREL_AUTOMATION_SYNC_PERIOD_MS"_qs, u"2000"_qs);
        // An activity whose command fails, for both composers' strips to show.
        QVERIFY(QDir().mkpath(m_sender->storage()));
        QFile activities(m_sender->storage() + u"/activities.json"_qs);
        QVERIFY(activities.open(QIODevice::WriteOnly));
        activities.write(
            R"([{"id":"5C1B4A52-3C47-4E5B-9F0D-6A0E4E1C2B11","name":"Lamp","symbol":"lightbulb",)"
            R"("destination":"echo unplugged; exit 3","stop":"true","status":"exit 1","command":true}])");
        activities.close();
        QVERIFY2(m_sender->start(settings), "the application did not start");
        QVERIFY2(QTest::qWaitFor([&] { return m_sender->geometry(u"inboxView"_qs).has_value(); }, 30000),
                 "the inbox window did not show");
        if (m_sender->geometry(u"getStarted"_qs)) {
            QVERIFY(m_sender->click(u"getStarted"_qs));
            QTRY_VERIFY_WITH_TIMEOUT(!m_sender->geometry(u"getStarted"_qs), 10000);
        }

        // The receiving device joins the sender's line from the command line.
        for (const char* sub : {"group", "config", "data", "runtime"})
            QVERIFY(QDir(m_receiver.path()).mkpath(QString::fromLatin1(sub)));
        QFile::setPermissions(m_receiver.path() + u"/runtime"_qs,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Run code;
        QTRY_VERIFY_WITH_TIMEOUT((code = ostrel(m_sender->environment(), {u"pair-code"_qs})).code == 0, Wait);
        const QString pairing = QString::fromUtf8(code.out).trimmed();
        const Run join = ostrel(receiverEnvironment(), {u"join"_qs, pairing, u"--yes"_qs});
        QVERIFY2(join.code == 0, join.err.constData());
    }

    void cleanupTestCase() {
        m_sender.reset();
        stopWindowManager();
        m_wmBus.terminate();
        m_wmBus.waitForFinished(5000);
        m_service.stop();
    }

    // Hot key, a few words, Return, again and again: each text once on the sender, on the service
    // and on the receiving device, exactly as typed.
    void everyCycleArrivesOnce_data() {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<int>("pauseMs");
        for (const char* manager : {"xfwm4", "openbox"}) {
            QTest::addRow("%s, 20 cycles 0.3 s apart", manager) << QString::fromLatin1(manager) << 300;
            QTest::addRow("%s, 20 cycles 1 s apart", manager) << QString::fromLatin1(manager) << 1000;
        }
    }
    void everyCycleArrivesOnce() {
        QFETCH(QString, manager);
        QFETCH(int, pauseMs);
        runWindowManager(manager);
        QTRY_VERIFY_WITH_TIMEOUT(m_sender->geometry(u"inboxView"_qs).has_value(), 20000);
        QStringList texts;
        {
            Load load;
            QVERIFY(m_sender->xdo({u"mousemove"_qs, u"640"_qs, u"400"_qs}));
            for (int i = 1; i <= Cycles; ++i) {
                const QString text = u"rep %1 after %2 ms under %3"_qs.arg(i).arg(pauseMs).arg(manager);
                texts << text;
                QVERIFY(press(u"ctrl+alt+space"_qs));
                QVERIFY(m_sender->type(text));
                QVERIFY(press(u"Return"_qs));
                QTest::qWait(pauseMs);
            }
            QVERIFY2(load.running(), "the load ended early");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_sender->geometry(u"quickSendComposer"_qs), 10000);

        // Saved on the sender (the running application answers for its history).
        const Run sent = ostrel(m_sender->environment(), {u"list"_qs, u"--json"_qs});
        QVERIFY2(sent.code == 0, sent.err.constData());
        const QMap<QString, int> saved = counts(sent.out, texts);
        QVERIFY2(wrongCounts(saved).isEmpty(),
                 qPrintable(u"sender: "_qs + wrongCounts(saved) + u"; saved: "_qs + allTexts(sent.out)));
        // Uploaded, once each.
        for (const QString& text : std::as_const(texts))
            QTRY_COMPARE_WITH_TIMEOUT(
                m_service.count(
                    u"select count(*) from ostrel_private.items where body->>'text' = '%1'"_qs.arg(text)),
                qint64(1), Wait);
        // Received.
        QMap<QString, int> received;
        QTRY_VERIFY2_WITH_TIMEOUT(
            ostrel(receiverEnvironment(), {u"sync"_qs}).code == 0 &&
                wrongCounts(received =
                                counts(ostrel(receiverEnvironment(), {u"list"_qs, u"--json"_qs}).out, texts))
                    .isEmpty(),
            qPrintable(u"receiver: "_qs + wrongCounts(received)), Wait);
    }

    // With the panel up beside the inbox window, both composers alive on the loaded machine: a level
    // moved in the panel is the level the window shows and stores, and the activity that fails
    // raises one alert, not one per strip.
    void bothComposersShowOneTruth() {
        runWindowManager(u"openbox"_qs);
        Load load;
        QVERIFY(press(u"ctrl+alt+space"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(m_sender->geometry(u"quickSendComposer"_qs).has_value(), 20000);
        QVERIFY(m_sender->geometry(u"inboxView"_qs).has_value());
        const auto level = [this](const char* composer, const char* control, const char* part) {
            return m_sender->property(
                u"%1/%2/%3"_qs.arg(QLatin1String(composer), QLatin1String(control), QLatin1String(part)),
                part == std::string_view("levelText") ? u"text"_qs : u"value"_qs);
        };
        QCOMPARE(level("embeddedComposer", "softBrightness", "levelText"), u"100"_qs);
        // A click on the groove pages down by 10, three steps take 3 more.
        QVERIFY(m_sender->click(u"quickSendComposer/softBrightness/levelSlider"_qs));
        QVERIFY(m_sender->xdo({u"key"_qs, u"Left"_qs, u"Left"_qs, u"Left"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(level("quickSendComposer", "softBrightness", "levelText"), u"87"_qs, 20000);
        QCOMPARE(level("embeddedComposer", "softBrightness", "levelText"), u"87"_qs);
        QCOMPARE(level("embeddedComposer", "softBrightness", "levelSlider"),
                 level("quickSendComposer", "softBrightness", "levelSlider"));
        QCOMPARE(QSettings(m_sender->home() + u"/config/Ostrel/Ostrel.conf"_qs, QSettings::IniFormat)
                     .value(u"softBrightness"_qs)
                     .toDouble(),
                 87.0);

        const QString lamp = u"quickSendComposer/activity-5c1b4a52-3c47-4e5b-9f0d-6a0e4e1c2b11"_qs;
        if (!m_sender->geometry(lamp))
            QVERIFY(m_sender->click(u"quickSendComposer/activityToggle"_qs));
        QVERIFY(m_sender->click(lamp));
        const auto alerts = [this] {
            return m_sender->ask({u"windows"_qs}).value_or(QString()).count(u"activityAlert QMessageBox"_qs);
        };
        QTRY_VERIFY_WITH_TIMEOUT(alerts() > 0, 20000);
        QTest::qWait(1000); // a second strip's alert would have come by now
        QCOMPARE(alerts(), 1);
        QCOMPARE(m_sender->texts(u"activityAlert"_qs).value(0), u"Lamp failed. unplugged"_qs);
        QVERIFY(m_sender->xdo({u"key"_qs, u"Return"_qs}));
        QTRY_COMPARE_WITH_TIMEOUT(alerts(), 0, 20000);
        // Nothing typed: the panel closes without sending.
        QVERIFY(press(u"Escape"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!m_sender->geometry(u"quickSendComposer"_qs), 20000);
    }

    // The tray's "Quit Ostrel", chosen with the pointer and the keyboard in the panel's tray under
    // openbox, with the Quick Send panel up, ends the application at once.
    void theTraysQuitEndsItWithThePanelShown() {
        runWindowManager(u"openbox"_qs);
        // The icon Qt embeds in the tray is a window of its own, named by Qt.
        std::optional<QRect> icon;
        QTRY_VERIFY2_WITH_TIMEOUT((icon = m_sender->geometry(u"QSystemTrayIconSys"_qs)) && icon->width() > 0,
                                  "the tray icon is not in the panel's tray", 30000);
        QVERIFY(press(u"ctrl+alt+space"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(m_sender->geometry(u"quickSendComposer"_qs).has_value(), 20000);
        QVERIFY(m_sender->geometry(u"inboxView"_qs).has_value());
        QVERIFY(m_sender->xdo({u"mousemove"_qs, QString::number(icon->center().x()),
                               QString::number(icon->center().y()), u"click"_qs, u"3"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(m_sender->geometry(u"TrayMenu"_qs).has_value(), 20000);
        // Up from the top wraps to the last entry, the Quit.
        QVERIFY(m_sender->xdo({u"key"_qs, u"Up"_qs}));
        QElapsedTimer sinceQuit;
        QVERIFY(m_sender->xdo({u"key"_qs, u"Return"_qs}));
        sinceQuit.start();
        QVERIFY2(m_sender->waitForEnd(2000), "the application still runs 2 s after the tray's Quit");
        qInfo("the application ended %lld ms after the tray's Quit", sinceQuit.elapsed());
        QCOMPARE(m_sender->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFastUse)
#include "tst_fastuse.moc"
