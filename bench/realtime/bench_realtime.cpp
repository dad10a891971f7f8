// Arrival by push against the real local service:
//  1. `ratio arrival-p50-vs-1s`: 1 s ÷ the median time from `ostrel send` returning on device A to
//     the item printed by `ostrel watch` on device B (a running process holding a RealtimeClient and
//     an Inbox, its loop out of the way), 20 sends on an idle line, one a second. The push leaves the
//     service when the item is stored, before the reply reaches `send`, so B often has the item
//     before `send` has returned: that counts as 0, and the median is taken as at least 1 ms. The
//     time from `send` starting (its process start, reading the folder, the upload) is printed too;
//  2. `ratio arrival-p99-20-devices-vs-3s`: 3 s ÷ the 99th percentile of the time from an item's
//     upload on its device to its arrival in each other device's history, 20 devices on one line
//     (each an Inbox followed by a RealtimeClient, as the application wires them), each sending an
//     item at random every 5 to 15 s for a minute;
//  3. the idle cost: requests per device per minute while nothing changes, socket up.
// Arguments: [seconds of the 20-device run (default 60)] [seconds of the idle measurement (default 60)].
// Uses the service named by OSTREL_SERVICE_URL & co. (scripts/bench starts one), else starts a private
// instance with scripts/service.

#include "core/inbox.h"
#include "core/settings.h"
#include "privateservice.h"
#include "realtime/follow.h"
#include "realtime/realtimeclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <qcoro/qcorotask.h>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_realtime: %s\n", what);
    std::exit(1);
}

double percentile(QList<double> v, double p) {
    std::sort(v.begin(), v.end());
    const qsizetype at = std::min(v.size() - 1, qsizetype(p * double(v.size())));
    return v[at];
}

// Processes the event loop until `done` or `ms` passed.
template <typename F> bool spin(F done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// ---- 1: ostrel send on A, ostrel watch on B ----

struct CliDevice {
    QTemporaryDir folder;
    QString label;

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("OSTREL_GROUP_CONTAINER"), folder.path());
        e.insert(QStringLiteral("OSTREL_DEVICE_LABEL"), label);
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path() + QStringLiteral("/config"));
        return e;
    }
    QByteArray run(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral(OSTREL_CLI), args);
        p.waitForFinished(120000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "%s\n", p.readAllStandardError().constData());
            fail("an ostrel command failed");
        }
        return p.readAllStandardOutput().trimmed();
    }
};

double arrivalMedianMs() {
    CliDevice a{{}, QStringLiteral("Sender")};
    CliDevice b{{}, QStringLiteral("Watcher")};
    a.run({QStringLiteral("sync")});
    const QByteArray code = a.run({QStringLiteral("pair-code")});
    b.run({QStringLiteral("join"), QString::fromUtf8(code), QStringLiteral("--yes")});

    QProcess watch;
    watch.setProcessEnvironment(b.env());
    QElapsedTimer clock;
    clock.start();
    QHash<QByteArray, qint64> seenAt; // id -> ms on the clock
    QByteArray pending;
    QObject::connect(&watch, &QProcess::readyReadStandardOutput, &watch, [&] {
        pending += watch.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            seenAt.insert(line.split('\t').value(0), clock.elapsed());
        }
    });
    watch.start(QStringLiteral(OSTREL_CLI),
                {QStringLiteral("watch"), QStringLiteral("--interval"), QStringLiteral("3600")});
    if (!watch.waitForStarted())
        fail("ostrel watch did not start");

    // A first item, until the watch has it: it is subscribed from then on (or it came by its pass).
    {
        const QByteArray first = a.run({QStringLiteral("send"), QStringLiteral("warming up")});
        if (!spin([&] { return seenAt.contains(first); }, 60000))
            fail("the watch never printed the first item");
        QCoreApplication::processEvents();
        spin([] { return false; }, 2000); // the subscription's own pass is over
    }

    QList<double> arrivals;     // from send returning (0: B had it first)
    QList<double> fromStarting; // from send starting
    for (int i = 0; i < 20; ++i) {
        QProcess send;
        send.setProcessEnvironment(a.env());
        const qint64 started = clock.elapsed();
        send.start(QStringLiteral(OSTREL_CLI), {QStringLiteral("send"), QStringLiteral("item %1").arg(i)});
        qint64 returned = -1;
        QObject::connect(&send, &QProcess::finished, &send, [&] { returned = clock.elapsed(); });
        if (!spin([&] { return returned >= 0; }, 120000) || send.exitCode() != 0)
            fail("ostrel send failed");
        const QByteArray id = send.readAllStandardOutput().trimmed();
        if (!spin([&] { return seenAt.contains(id); }, 60000))
            fail("an item never reached the watch");
        arrivals << double(std::max<qint64>(0, seenAt.value(id) - returned));
        fromStarting << double(seenAt.value(id) - started);
        spin([] { return false; }, 1000); // an idle line between sends
    }
    watch.terminate();
    watch.waitForFinished(5000);
    std::printf(
        "arrival after send returned, 20 sends: median %.0f ms, max %.0f ms (0: before it returned)\n",
        percentile(arrivals, 0.5), percentile(arrivals, 1));
    std::printf("arrival after send started, 20 sends: median %.0f ms, min %.0f ms, max %.0f ms\n",
                percentile(fromStarting, 0.5), percentile(fromStarting, 0), percentile(fromStarting, 1));
    return percentile(arrivals, 0.5);
}

// ---- 2: 20 devices in this process ----

struct LineDevice {
    QTemporaryDir folder;
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<RealtimeClient> client;
};

OstrelSettings settingsFor(const QString& folder, const QString& label) {
    OstrelSettings s = OstrelSettings::fromEnvironment();
    s.groupContainer = folder;
    s.deviceLabel = label;
    return s;
}

double arrivalP99Ms(int seconds) {
    constexpr int devices = 20;
    std::vector<std::unique_ptr<LineDevice>> line;
    for (int i = 0; i < devices; ++i) {
        auto d = std::make_unique<LineDevice>();
        const OstrelSettings s = settingsFor(d->folder.path(), QStringLiteral("Device %1").arg(i));
        d->inbox = std::make_unique<Inbox>(s, false);
        if (i == 0) {
            QCoro::waitFor(d->inbox->syncNow());
        } else {
            QCoro::waitFor(line[0]->inbox->createPairCode());
            QCoro::waitFor(d->inbox->joinDevice(line[0]->inbox->pairingCode()));
            if (d->inbox->error())
                fail(qPrintable(*d->inbox->error()));
        }
        line.push_back(std::move(d));
    }
    // Now as the application runs: the loop (30 s) and the socket.
    QElapsedTimer clock;
    clock.start();
    QHash<QUuid, qint64> uploadedAt;     // id -> ms
    QHash<QUuid, int> sender;            // id -> device
    QList<QSet<QUuid>> arrived(devices); // per device
    QList<double> arrivals;
    for (int i = 0; i < devices; ++i) {
        LineDevice& d = *line[size_t(i)];
        d.client = RealtimeClient::fromSettings(d.inbox->settings());
        if (!d.client)
            fail("no realtime client from the settings");
        followLine(*d.inbox, *d.client);
        QCoro::waitFor(d.inbox->syncNow());
        Inbox* inbox = d.inbox.get();
        QObject::connect(inbox, &Inbox::entriesChanged, inbox, [&, i, inbox] {
            const qint64 now = clock.elapsed();
            for (const OstrelItem& item : inbox->entries()) {
                const auto from = sender.constFind(item.id);
                if (from == sender.cend())
                    continue;
                if (*from == i) {
                    if (item.uploaded && !uploadedAt.contains(item.id))
                        uploadedAt.insert(item.id, now);
                } else if (!arrived[i].contains(item.id)) {
                    arrived[i].insert(item.id);
                    const auto up = uploadedAt.constFind(item.id);
                    arrivals << double(up == uploadedAt.cend() ? 0 : std::max<qint64>(0, now - *up));
                }
            }
        });
    }
    if (!spin(
            [&] {
                return std::all_of(line.cbegin(), line.cend(),
                                   [](const auto& d) { return d->client->subscribed(); });
            },
            60000))
        fail("not every device subscribed");
    spin([] { return false; }, 2000);

    // Each device sends at random moments, 5 to 15 s apart.
    std::vector<std::unique_ptr<QTimer>> timers;
    int sent = 0;
    const qint64 end = clock.elapsed() + qint64(seconds) * 1000;
    for (int i = 0; i < devices; ++i) {
        auto t = std::make_unique<QTimer>();
        t->setSingleShot(true);
        QTimer* timer = t.get();
        Inbox* inbox = line[size_t(i)]->inbox.get();
        QObject::connect(timer, &QTimer::timeout, timer, [&, i, timer, inbox] {
            if (clock.elapsed() >= end)
                return;
            const auto id = inbox->saveItem(QStringLiteral("from %1, #%2").arg(i).arg(sent), {}, {});
            if (id) {
                sender.insert(*id, i);
                ++sent;
            }
            timer->start(5000 + int(QRandomGenerator::global()->bounded(10000)));
        });
        timer->start(int(QRandomGenerator::global()->bounded(10000)));
        timers.push_back(std::move(t));
    }
    spin([&] { return clock.elapsed() >= end; }, seconds * 1000 + 1000);
    const qsizetype expected = qsizetype(sent) * (devices - 1);
    spin([&] { return arrivals.size() >= expected; }, 60000);
    std::printf(
        "20 devices, %d s, %d items sent, %lld of %lld arrivals: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
        seconds, sent, qlonglong(arrivals.size()), qlonglong(expected), percentile(arrivals, 0.5),
        percentile(arrivals, 0.99), percentile(arrivals, 1));
    if (arrivals.size() < expected)
        return 1e9; // some never arrived: the goal is missed whatever the times
    return percentile(arrivals, 0.99);
}

// ---- 3: the idle cost ----

void idleCost(int seconds) {
    LineDevice d;
    const OstrelSettings s = settingsFor(d.folder.path(), QStringLiteral("Idle"));
    int requests = 0;
    const Transport network = defaultTransport(s.caFile);
    Transport counting = [&requests, network](HttpRequest request) {
        ++requests;
        return network(std::move(request));
    };
    d.inbox = std::make_unique<Inbox>(s, true, counting);
    d.client = RealtimeClient::fromSettings(s);
    followLine(*d.inbox, *d.client);
    if (!spin([&] { return d.client->subscribed(); }, 60000))
        fail("the idle device did not subscribe");
    spin([&] { return !d.inbox->syncing(); }, 30000);
    spin([] { return false; }, 1000);
    const int before = requests;
    spin([] { return false; }, seconds * 1000);
    std::printf(
        "idle, socket up, %d s: %.1f requests per device per minute (plus a heartbeat frame every 25 s "
        "on the socket)\n",
        seconds, double(requests - before) * 60.0 / seconds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int busySeconds = argc > 1 ? std::max(5, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    const int idleSeconds = argc > 2 ? std::max(5, QString::fromLocal8Bit(argv[2]).toInt()) : 60;
    std::unique_ptr<PrivateService> privateService;
    if (qEnvironmentVariableIsEmpty("OSTREL_SERVICE_URL")) {
        privateService = std::make_unique<PrivateService>();
        if (!privateService->start())
            fail("the local service did not start");
    }

    const double p50 = arrivalMedianMs();
    std::printf("ratio arrival-p50-vs-1s: %.2f\n", 1000.0 / std::max(1.0, p50));
    std::fflush(stdout);
    const double p99 = arrivalP99Ms(busySeconds);
    std::printf("ratio arrival-p99-20-devices-vs-3s: %.2f\n", 3000.0 / std::max(1.0, p99));
    std::fflush(stdout);
    idleCost(idleSeconds);
    return 0;
}
