// Push on the real local service (Postgres behind the HTTPS gateway with its realtime socket, in a
// state folder of the test's own): a change on one device reaches `ostrel watch` and an Inbox
// followed by a RealtimeClient (as the application wires them) on others, long before their loops
// would; the gateway restarted, both come back to the line's channel.

#include "clirunner.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "localservice.h"
#include "realtime/follow.h"
#include "realtime/realtimeclient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Device {
    QString label;
    QTemporaryDir folder;
};

// A running `ostrel watch` and what it printed so far.
struct Watch {
    QProcess process;
    QByteArray out;
    QByteArray err;

    bool waitForOutput(const QByteArray& part, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!out.contains(part) && clock.elapsed() < ms && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
        }
        return out.contains(part);
    }
    ~Watch() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGINT);
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished();
        }
    }
};

// Neither the watch nor the inbox runs its loop again within a test: what arrives came by push.
constexpr int noLoopSeconds = 3600;
// Generous: the machine is shared; the latency itself is measured in bench/realtime.
constexpr int arrivalMs = 20000;

bool contains(const Inbox& inbox, const QByteArray& id) {
    for (const OstrelItem& item : inbox.entries())
        if (item.id == QUuid::fromString(QString::fromUtf8(id)))
            return true;
    return false;
}

} // namespace

class TestRealtimeLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        QVERIFY2(m_service.start(), "the local service did not start");
        for (auto it = m_service.settings.cbegin(); it != m_service.settings.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());

        use(m_alpha);
        const CliRun registered = ostrel({u"sync"_s});
        QVERIFY2(registered.code == 0, registered.err.constData());
        QVERIFY(join(m_beta));
        QVERIFY(join(m_gamma));
    }

    // Alpha sends; Beta's watch prints it and Gamma's inbox holds it, neither by its loop.
    void pushReachesWatchAndInbox() {
        use(m_beta);
        Watch watch;
        watch.process.start(ostrelProgram(), {u"watch"_s, u"--interval"_s, QString::number(noLoopSeconds)});
        QVERIFY(watch.process.waitForStarted());
        auto [inbox, client] = gamma();
        QTRY_VERIFY_WITH_TIMEOUT(client->subscribed(), arrivalMs);
        QTRY_VERIFY(!inbox->syncing());

        // The watch's first pass and subscription: what Alpha had before is no arrival, and an item
        // sent now can only come by push.
        use(m_alpha);
        const CliRun marker = ostrel({u"send"_s, u"first"_s});
        QCOMPARE(marker.code, 0);
        QVERIFY2(watch.waitForOutput(marker.out.trimmed(), arrivalMs), watch.err.constData());
        QTRY_VERIFY_WITH_TIMEOUT(contains(*inbox, marker.out.trimmed()), arrivalMs);

        for (int i = 0; i < 3; ++i) {
            const CliRun sent = ostrel({u"send"_s, u"pushed %1"_s.arg(i)});
            QCOMPARE(sent.code, 0);
            QVERIFY2(watch.waitForOutput(sent.out.trimmed(), arrivalMs), watch.err.constData());
            QTRY_VERIFY_WITH_TIMEOUT(contains(*inbox, sent.out.trimmed()), arrivalMs);
        }
        QVERIFY(watch.out.contains("\tpushed 2"));
        QVERIFY(watch.out.contains("Alpha"));
    }

    // The gateway restarted (the service script stops and starts it): the sockets drop, the loop goes
    // on, and both devices join the line's channel again and hear the next change.
    void gatewayRestartResubscribes() {
        use(m_beta);
        Watch watch;
        watch.process.start(ostrelProgram(), {u"watch"_s, u"--interval"_s, QString::number(noLoopSeconds)});
        QVERIFY(watch.process.waitForStarted());
        auto [inbox, client] = gamma();
        inbox->setSyncPeriod(2s); // the fallback while the socket is down
        QTRY_VERIFY_WITH_TIMEOUT(client->subscribed(), arrivalMs);
        QSignalSpy subscribed(client.get(), &RealtimeClient::subscribedChanged);
        int passesWhileDown = 0; // passes the loop started while the socket was down
        connect(inbox.get(), &Inbox::syncingChanged, this, [&, inbox = inbox.get(), client = client.get()] {
            passesWhileDown += inbox->syncing() && !client->subscribed();
        });

        // The restart runs beside this thread's event loop, where the devices go on.
        std::atomic<int> restarted = -1;
        std::thread restart([&] { restarted = m_service.script(u"restart"_s); });
        QTRY_VERIFY_WITH_TIMEOUT(restarted != -1, 180000);
        restart.join();
        QCOMPARE(restarted.load(), 0);
        QVERIFY(subscribed.size() >= 1); // the socket went with the gateway
        QCOMPARE(subscribed.first().first().toBool(), false);
        QVERIFY(passesWhileDown >= 1); // the loop carried on without it

        // Whichever comes first, the loop or the channel again, brings this one.
        use(m_alpha);
        const CliRun during = ostrel({u"send"_s, u"while it came back"_s});
        QVERIFY2(during.code == 0, during.err.constData());
        QTRY_VERIFY_WITH_TIMEOUT(contains(*inbox, during.out.trimmed()), 60000);

        QTRY_VERIFY_WITH_TIMEOUT(client->subscribed(), 120000);
        inbox->setSyncPeriod(std::chrono::seconds(noLoopSeconds));
        QTRY_VERIFY_WITH_TIMEOUT(!inbox->syncing(), arrivalMs);
        QTest::qWait(2500); // the loop's last short pause ends; from now only a push runs a pass
        QTRY_VERIFY_WITH_TIMEOUT(!inbox->syncing(), arrivalMs);

        const CliRun after = ostrel({u"send"_s, u"after the restart"_s});
        QCOMPARE(after.code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(contains(*inbox, after.out.trimmed()), arrivalMs);
        // The watch's loop would not run within the test: its channel is back too.
        QVERIFY2(watch.waitForOutput(after.out.trimmed(), 120000), watch.err.constData());
    }

    void cleanupTestCase() { m_service.stop(); }

private:
    // Gamma as the application runs it: an Inbox with its loop (pausing an hour here) and its socket.
    std::pair<std::unique_ptr<Inbox>, std::unique_ptr<RealtimeClient>> gamma() {
        OstrelSettings s = m_service.deviceSettings();
        s.groupContainer = m_gamma.folder.path();
        s.deviceLabel = m_gamma.label;
        auto inbox = std::make_unique<Inbox>(s, true);
        inbox->setSyncPeriod(std::chrono::seconds(noLoopSeconds));
        std::unique_ptr<RealtimeClient> client = RealtimeClient::fromSettings(s);
        if (client)
            followLine(*inbox, *client);
        else
            qWarning("no realtime client from the settings");
        return {std::move(inbox), std::move(client)};
    }

    void use(Device& device) {
        qputenv("OSTREL_GROUP_CONTAINER", device.folder.path().toUtf8());
        qputenv("OSTREL_DEVICE_LABEL", device.label.toUtf8());
    }

    bool join(Device& device) {
        use(m_alpha);
        const CliRun code = ostrel({u"pair-code"_s});
        if (code.code != 0)
            return false;
        use(device);
        const CliRun joined = ostrel({u"join"_s, QString::fromUtf8(code.out.trimmed()), u"--yes"_s});
        if (joined.code != 0)
            qWarning("join: %s", joined.err.constData());
        return joined.code == 0;
    }

    QTemporaryDir m_config;
    LocalService m_service;
    Device m_alpha{u"Alpha"_s, {}};
    Device m_beta{u"Beta"_s, {}};
    Device m_gamma{u"Gamma"_s, {}};
};

QTEST_GUILESS_MAIN(TestRealtimeLine)
#include "tst_realtime_line.moc"
