/*
 * Measures the service under parallel use and checks that no history gets mixed up. A line load
 * first registers devices one after another and joins them into lines, then gives each device its
 * own thread to put items and walk manifests, and last compares what every line holds with what
 * was acknowledged. A plain load sends put-shaped bodies to a chosen function without registration
 * or history checks. Both keep one record per device, written by a single thread while the load
 * runs and merged into the result after all threads have ended.
 */
#include "lineload.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace {

// One device's private tally. Its thread fills it without a lock, so no other thread may touch it
// until runThreads has returned.
struct DeviceRun {
    QString token;
    int line = 0;
    QStringList put;             // ids this device uploaded
    QSet<QString> seen;          // ids its manifest walks listed
    std::vector<double> latency; // ms
    QStringList problems;
    int requests = 0;
};

// Ids are compared as plain strings in the final check, so a manifest has to return them in this
// same upper-case form to match.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Runs one request and adds its duration and count to the run. Nanoseconds are divided by a
// million, so 2,500,000 ns is stored as 2.5 ms. Failed requests are counted too, as the status
// isn't looked at here.
Reply timed(DeviceRun& run, const std::function<Reply()>& f) {
    QElapsedTimer t;
    t.start();
    Reply r = f();
    run.latency.push_back(t.nsecsElapsed() / 1e6);
    ++run.requests;
    return r;
}

// Every page of the manifest; returns the ids in order, or records a problem.
QStringList walk(ServiceClient& client, DeviceRun& run, bool measure) {
    QStringList ids;
    QString after;
    // Each page's next value becomes the following request's p_after, and an empty or absent one
    // ends the walk. The limit of 1000 pages keeps a cursor that never runs out from holding the
    // thread forever.
    for (int guard = 0; guard < 1000; ++guard) {
        QJsonObject data;
        if (!after.isEmpty())
            data.insert(u"p_after"_qs, after);
        const auto call = [&] { return client.call(run.token, u"ostrel_manifest"_qs, data); };
        const Reply r = measure ? timed(run, call) : call();
        if (r.status != 200) {
            run.problems << QStringLiteral("manifest: %1 %2 %3")
                                .arg(r.status)
                                .arg(QString::fromUtf8(r.body), r.networkError);
            // The ids of earlier pages are still returned, so a caller can't tell a broken walk
            // from a complete one by the list alone, only by the recorded problem.
            return ids;
        }
        const QJsonObject page = r.object();
        for (const QJsonValue& e : page.value(u"items").toArray())
            ids << e.toObject().value(u"id").toString();
        after = page.value(u"next").toString();
        if (after.isEmpty())
            return ids;
    }
    run.problems << QStringLiteral("manifest paging did not end");
    return ids;
}

// Called once the threads are joined. Since only the parallel phase's runs come through here,
// registration, joining and the final check don't count in the request total or the latencies.
void collect(LoadResult& result, const std::vector<DeviceRun>& runs) {
    for (const DeviceRun& r : runs) {
        result.requests += r.requests;
        result.latenciesMs.insert(result.latenciesMs.end(), r.latency.begin(), r.latency.end());
        result.problems << r.problems;
    }
}

void runThreads(std::vector<DeviceRun>& runs, const std::function<void(DeviceRun&)>& work,
                LoadResult& result) {
    std::vector<QThread*> threads;
    // The threads hold references to the work function and to the vector's elements, so the vector
    // must not grow or shrink before all of them are joined below.
    for (DeviceRun& run : runs)
        threads.push_back(QThread::create([&work, &run] { work(run); }));
    QElapsedTimer clock;
    clock.start();
    for (QThread* t : threads)
        t->start();
    // Waiting for every thread makes the measured time that of the slowest device, and keeps the
    // captured references valid until the last one is done.
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    result.seconds = clock.nsecsElapsed() / 1e9;
}

} // namespace

double LoadResult::percentileMs(double p) const {
    if (latenciesMs.empty())
        return 0;
    std::vector<double> sorted = latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: with 10 samples, p 50 gives rank 5 and index 4, while p 95 gives 9.5, rounded
    // up to rank 10 and index 9. The minimum keeps the index within the list.
    const size_t index = std::min(sorted.size() - 1, size_t(std::ceil(p / 100.0 * sorted.size())) - 1);
    return sorted[index];
}

LoadResult runLineLoad(const ServiceEnvironment& env, const LoadPlan& plan) {
    LoadResult result;
    std::vector<DeviceRun> runs;
    {
        ServiceClient setup(env);
        for (int line = 0; line < plan.lines; ++line) {
            QString host;
            for (int d = 0; d < plan.devicesPerLine; ++d) {
                DeviceRun run;
                run.token = ServiceClient::newToken();
                run.line = line;
                const Reply reg = setup.create(run.token, QStringLiteral("Device %1").arg(d));
                if (reg.status != 200) {
                    result.problems << QStringLiteral("registration: %1 %2")
                                           .arg(reg.status)
                                           .arg(QString::fromUtf8(reg.body));
                    return result;
                }
                // The first device of a line is its host. Each later one joins with a code freshly
                // requested by that host, so devices must be registered in this order.
                if (d == 0) {
                    host = run.token;
                } else {
                    const QString code = setup.call(host, u"invite"_qs).object().value(u"code").toString();
                    const Reply j = setup.call(run.token, u"join"_qs, {{u"code"_qs, code}});
                    if (j.status != 200) {
                        result.problems
                            << QStringLiteral("join: %1 %2").arg(j.status).arg(QString::fromUtf8(j.body));
                        return result;
                    }
                }
                // Reached only after registration and any join succeeded; a failure above returns
                // before the load starts, with seconds still 0.
                runs.push_back(run);
            }
        }
    }

    runThreads(
        runs,
        [&env, &plan](DeviceRun& run) {
            // Created inside the thread because a QNetworkAccessManager has to be used in the
            // thread it belongs to.
            ServiceClient client(env);
            for (int i = 0; i < plan.itemsPerDevice; ++i) {
                const QString id = newId();
                const QJsonObject item{
                    {u"id"_qs, id},
                    {u"text"_qs, QStringLiteral("item %1 of line %2").arg(i).arg(run.line)},
                    {u"created"_qs, 787654321.0 + i},
                    {u"device"_qs, QStringLiteral("Device")},
                    {u"uploaded"_qs, false},
                    {u"receivedBy"_qs, QJsonArray{}}};
                const Reply r = timed(run, [&] {
                    return client.call(run.token, u"ostrel_put"_qs,
                                       {{u"p_item"_qs, item}, {u"generation"_qs, 0}});
                });
                if (r.status != 200)
                    run.problems << QStringLiteral("put: %1 %2 %3")
                                        .arg(r.status)
                                        .arg(QString::fromUtf8(r.body), r.networkError);
                else
                    run.put << id;
                // With 120 items and a walk every 50, walks follow items 50, 100 and 120. When the
                // last item falls on a multiple there is still just one walk. manifestEvery must
                // not be 0, as it is the divisor.
                if ((i + 1) % plan.manifestEvery == 0 || i + 1 == plan.itemsPerDevice) {
                    const QStringList ids = walk(client, run, true);
                    run.seen.unite(QSet<QString>(ids.cbegin(), ids.cend()));
                }
            }
        },
        result);
    collect(result, runs);

    // Each line's final history: every item put on it, once, in one piece, and nothing else.
    ServiceClient check(env);
    for (int line = 0; line < plan.lines; ++line) {
        // Only ids whose put was answered with 200 are expected, gathered from all devices of the
        // line.
        QSet<QString> expected;
        for (const DeviceRun& r : runs)
            if (r.line == line)
                expected.unite(QSet<QString>(r.put.cbegin(), r.put.cend()));
        for (const DeviceRun& r : runs) {
            if (r.line != line)
                continue;
            // A fresh record with the same token, so that this walk's problems are added once and
            // those already collected from the device aren't repeated.
            DeviceRun probe{r.token, line, {}, {}, {}, {}, 0};
            const QStringList ids = walk(check, probe, false);
            result.problems << probe.problems;
            const QSet<QString> got(ids.cbegin(), ids.cend());
            // A set drops repeats: a manifest listing A, B, A has three ids but a set of two.
            if (got.size() != ids.size())
                result.problems << QStringLiteral("line %1: duplicated items in the manifest").arg(line);
            // Compares the ids themselves, so one lost and one foreign item are noticed even
            // though both counts in the message are then equal.
            if (got != expected)
                result.problems << QStringLiteral("line %1: manifest has %2 items, %3 were put")
                                       .arg(line)
                                       .arg(got.size())
                                       .arg(expected.size());
            // Subtracting from a copy leaves the ids this device saw during the load that nobody
            // on its line put successfully.
            QSet<QString> foreign = r.seen;
            if (!foreign.subtract(expected).isEmpty())
                result.problems << QStringLiteral("line %1: a device saw items of another line").arg(line);
        }
    }
    return result;
}

LoadResult runPlainLoad(const ServiceEnvironment& env, const QString& function, int threads,
                        int requestsPerThread) {
    LoadResult result;
    // Sized once, before any thread takes a reference to an element.
    std::vector<DeviceRun> runs(threads);
    for (DeviceRun& r : runs)
        r.token = ServiceClient::newToken();
    runThreads(
        runs,
        [&env, &function, requestsPerThread](DeviceRun& run) {
            ServiceClient client(env);
            for (int i = 0; i < requestsPerThread; ++i) {
                const QJsonObject item{{u"id"_qs, newId()},
                                       {u"text"_qs, QStringLiteral("item %1").arg(i)},
                                       {u"created"_qs, 787654321.0 + i},
                                       {u"device"_qs, QStringLiteral("Device")},
                                       {u"uploaded"_qs, false},
                                       {u"receivedBy"_qs, QJsonArray{}}};
                // The same three-part body that ServiceClient::call builds, put together here
                // because post takes finished bytes and a free choice of function.
                const QJsonObject body{
                    {u"p_token"_qs, run.token},
                    {u"p_action"_qs, u"ostrel_put"_qs},
                    {u"p_data"_qs, QJsonObject{{u"p_item"_qs, item}, {u"generation"_qs, 0}}}};
                const Reply r = timed(run, [&] {
                    return client.post(function, QJsonDocument(body).toJson(QJsonDocument::Compact),
                                       client.key());
                });
                // Any 2xx counts as success here, whereas the line load accepts 200 alone.
                if (r.status < 200 || r.status > 299)
                    run.problems << QStringLiteral("%1: %2 %3")
                                        .arg(function)
                                        .arg(r.status)
                                        .arg(QString::fromUtf8(r.body));
            }
        },
        result);
    collect(result, runs);
    return result;
}
