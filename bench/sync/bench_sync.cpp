// Sync against the real local service:
//  1. a fresh device receiving a history of 1,000 small items, time per item, against the round trip
//     of one trivial call ("devices") measured in the same run;
//  2. the upload of one 30 MB image item, against curl sending the same kind of request body.
// Uses the service named by OSTREL_SERVICE_URL & co. (scripts/bench starts one), else starts a private
// instance with scripts/service.

#include "core/files.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "privateservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <qcoro/qcorotask.h>

namespace {
// Reply type handed to rpc for the "devices" call: the list parser wrapped in a static fromJson.
struct DeviceList {
    QList<OstrelDevice> devices;
    static DeviceList fromJson(QByteArrayView json) { return {OstrelDevice::listFromJson(json)}; }
};

// Turns a thrown OstrelError into an empty optional and its description; any other exception still
// leaves through the task. The task is taken by value, so the coroutine frame owns it, but error
// is a reference: the caller's string has to outlive the coroutine, which must() ensures by
// waiting here and now.
template <typename T> QCoro::Task<std::optional<T>> attempt(QCoro::Task<T> task, QString& error) {
    try {
        T value = co_await task;
        co_return value;
    } catch (const OstrelError& e) {
        error = e.description;
        co_return std::nullopt;
    }
}

// Blocks until the task is done and ends the whole program with status 1 if it failed, so callers
// can use the result unchecked. The text in what names the failed step in the message.
template <typename T> T must(QCoro::Task<T> task, const char* what) {
    QString error;
    std::optional<T> v = QCoro::waitFor(attempt(std::move(task), error));
    if (!v) {
        std::fprintf(stderr, "bench_sync: %s failed: %s\n", what, qPrintable(error));
        std::exit(1);
    }
    // The explicit move is needed: *v is not a plain local variable, so a bare return would copy
    // the value.
    return std::move(*v);
}

// A device of this run: the service from the environment, a folder and a label of its own.
OstrelSettings device(const QString& container, const QString& label) {
    // Reads the environment at each call, so a private service must have been started, and its
    // variables set, before the first device is made.
    OstrelSettings s = OstrelSettings::fromEnvironment();
    s.groupContainer = container;
    s.deviceLabel = label;
    return s;
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty. Of 30
// samples it returns index 15, the upper of the two middle ones; of 3 it returns index 1.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The one request body for storing an item, shared by the seeding, the timed uploads and the curl
// comparison, so that they all send the same shape. The item's own JSON text goes in as a raw
// value.
JsonObject putBody(const OstrelItem& item) {
    JsonObject body;
    body.append({QStringLiteral("p_item"), JsonValue(JsonValue::Raw{item.toJson()})});
    return body;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::unique_ptr<PrivateService> privateService;
    // This comes before any device() call because start() puts the service's settings into the
    // environment. The pointer is declared ahead of the folders and inboxes, so on a return from
    // main the service is stopped after they are gone.
    if (qEnvironmentVariableIsEmpty("OSTREL_SERVICE_URL")) {
        privateService = std::make_unique<PrivateService>();
        if (!privateService->start()) {
            std::fprintf(stderr, "bench_sync: the local service did not start\n");
            return 1;
        }
    }
    QTemporaryDir senderDir;
    QTemporaryDir receiverDir;
    const int count = 1000;

    // ---- a history of 1,000 small items on the sender's line ----
    QString code;
    {
        // The sender lives only in this block; the invite code is all the later steps need from
        // it.
        Inbox sender(device(senderDir.path(), QStringLiteral("Sender")), false);
        const CloudConfiguration config = must(sender.ensureService(), "registration");
        for (int i = 0; i < count; ++i) {
            OstrelItem item{QUuid::createUuid(),
                            QStringLiteral("item %1: a short line of text").arg(i),
                            {},
                            {},
                            OstrelDate::now(),
                            QStringLiteral("Sender"),
                            false,
                            {}};
            must(sender.rpc<EmptyResult>(QStringLiteral("ostrel_put"), putBody(item), config), "seeding");
        }
        code = must(sender.rpc<OstrelInvite>(QStringLiteral("invite"), {}, config), "invite").code;
    }

    // ---- the fresh device ----
    Inbox receiver(device(receiverDir.path(), QStringLiteral("Receiver")), false);
    // Registration and joining happen before any clock starts, so the receive time below covers
    // the sync alone.
    const CloudConfiguration config = must(receiver.ensureService(), "registration");
    JsonObject join;
    join.append({QStringLiteral("code"), JsonValue(code)});
    must(receiver.rpc<OstrelOperationResult>(QStringLiteral("join"), join, config), "join");

    // Thirty samples in milliseconds; the median keeps a few slow calls from shifting the
    // reference.
    QList<double> roundTrips;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        must(receiver.rpc<DeviceList>(QStringLiteral("devices"), {}, config), "devices");
        roundTrips << t.nsecsElapsed() / 1e6;
    }
    const double roundTrip = median(roundTrips);

    QElapsedTimer t;
    t.start();
    QCoro::waitFor(receiver.syncNow());
    const double total = t.nsecsElapsed() / 1e6;
    // The time counts only if the whole history arrived without an error; a partial sync would
    // look fast, so it ends the run instead.
    if (receiver.entries().size() != count || receiver.error()) {
        std::fprintf(stderr, "bench_sync: received %lld of %d items (%s)\n",
                     qlonglong(receiver.entries().size()), count, qPrintable(receiver.errorText()));
        return 1;
    }
    const double perItem = total / count;

    // What one item costs the service: its fetch and its acknowledgement, each on its own.
    QList<double> fetches;
    // Both lists are filled by repeating the two calls on one item the receiver already holds.
    QList<double> acks;
    const QString someId = OstrelJson::uuidString(receiver.entries().first().id);
    for (int i = 0; i < 30; ++i) {
        JsonObject body;
        body.append({QStringLiteral("p_id"), JsonValue(someId)});
        QElapsedTimer f;
        f.start();
        must(receiver.rpc<OstrelOperationResult>(QStringLiteral("ostrel_fetch_item"), body, config), "fetch");
        fetches << f.nsecsElapsed() / 1e6;
        // The acknowledgement takes the same body plus the device, here the receiver's own label.
        // It is added after the fetch has been recorded, and the clock is restarted so that
        // neither call counts in the other's time.
        body.append({QStringLiteral("p_device"), JsonValue(QStringLiteral("Receiver"))});
        f.restart();
        must(receiver.rpc<EmptyResult>(QStringLiteral("ostrel_ack"), body, config), "ack");
        acks << f.nsecsElapsed() / 1e6;
    }
    std::printf("receive %d items: %.0f ms, %.3f ms per item (fetch, acknowledge, persist); "
                "trivial call round trip %.3f ms (median of 30)\n",
                count, total, perItem, roundTrip);
    std::printf("one fetch %.3f ms, one acknowledgement %.3f ms (medians of 30)\n", median(fetches),
                median(acks));
    // Above 1 means an item cost less than one trivial call: a 1 ms round trip against 2 ms per
    // item prints 0.500.
    std::printf("ratio receive-per-item-vs-round-trip: %.3f\n", roundTrip / perItem);
    // The one-at-a-time floor: a fetch and an acknowledgement round trip per item, back to back.
    const double floor = count * (median(fetches) + median(acks));
    std::printf("sequential floor for %d items: %.0f ms\n", count, floor);
    // Above 1 means the sync beat fetching and acknowledging one by one. With medians of 1.0 and
    // 1.5 ms the floor is 2,500 ms, and a sync of 1,250 ms prints 2.000.
    std::printf("ratio receive-1000-vs-sequential-floor: %.3f\n", floor / total);
    // Shows the finished figures before the long uploads start, even when the output goes to a
    // pipe.
    std::fflush(stdout);

    // ---- one 30 MB image item, ours against curl ----
    QByteArray image(30'000'000, Qt::Uninitialized);
    // fillRange counts 32-bit words: 30,000,000 / 4 is 7,500,000 exactly, so no uninitialized byte
    // remains. A size that is not a multiple of 4 would leave its last bytes unfilled.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
    auto makeItem = [&] {
        return OstrelItem{QUuid::createUuid(), QStringLiteral("picture"),  {},    image,
                          OstrelDate::now(),   QStringLiteral("Receiver"), false, {}};
    };
    QList<double> ours;
    for (int i = 0; i < 3; ++i) {
        // The item is made before the clock starts, but putBody runs inside the timed call, so our
        // figure includes building the JSON.
        const OstrelItem item = makeItem();
        QElapsedTimer u;
        u.start();
        must(receiver.rpc<EmptyResult>(QStringLiteral("ostrel_put"), putBody(item), config), "upload");
        ours << u.nsecsElapsed() / 1e6;
    }

    // curl sends a body of the same shape (a new id each time, so the service does the same work).
    const QString url = config.url.toString() + QStringLiteral("/rest/v1/rpc/ostrel_public");
    QList<double> curls;
    qsizetype bodySize = 0;
    for (int i = 0; i < 3; ++i) {
        // Builds the full request by hand: the item and the generation as data, wrapped with the
        // token and the action name. All of it is encoded before curl's clock starts.
        JsonObject data = putBody(makeItem());
        data.append({QStringLiteral("generation"), JsonValue(receiver.generation())});
        JsonObject envelope;
        envelope.append({QStringLiteral("p_token"), JsonValue(config.token)});
        envelope.append({QStringLiteral("p_action"), JsonValue(QStringLiteral("ostrel_put"))});
        envelope.append({QStringLiteral("p_data"), JsonValue(std::move(data))});
        const QByteArray body = JsonValue(std::move(envelope)).toJson();
        bodySize = body.size();
        QFile file(receiverDir.path() + QStringLiteral("/body.json"));
        file.open(QIODevice::WriteOnly);
        // The body holds the device's token, so access is narrowed to the owner before anything is
        // written.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(body);
        file.close();
        // The reply body is discarded and -w prints the status code, which leaves only that code
        // on standard output for the check below. --data-binary sends the file's bytes unchanged.
        QStringList args{QStringLiteral("-sS"),
                         QStringLiteral("-o"),
                         QStringLiteral("/dev/null"),
                         QStringLiteral("-w"),
                         QStringLiteral("%{http_code}"),
                         QStringLiteral("-X"),
                         QStringLiteral("POST"),
                         QStringLiteral("-H"),
                         QStringLiteral("apikey: ") + config.publishableKey,
                         QStringLiteral("-H"),
                         QStringLiteral("Content-Type: application/json"),
                         QStringLiteral("--data-binary"),
                         QStringLiteral("@") + file.fileName(),
                         url};
        const QString ca = OstrelSettings::fromEnvironment().caFile;
        // Puts the pair in front, option first and path second, when the environment names a CA
        // file.
        if (!ca.isEmpty())
            args.prepend(QStringLiteral("--cacert")), args.insert(1, ca);
        QProcess curl;
        QElapsedTimer u;
        // Curl's time includes starting the process and reading the body from disk.
        u.start();
        curl.start(QStringLiteral("curl"), args);
        curl.waitForFinished(300000);
        curls << u.nsecsElapsed() / 1e6;
        const QByteArray status = curl.readAllStandardOutput();
        // Without a fail option curl exits normally on an HTTP error, so the code itself is
        // checked: 200 or 204 passes, while 000, printed when no reply came, does not.
        if (!status.startsWith('2')) {
            std::fprintf(stderr, "bench_sync: curl got %s %s\n", status.constData(),
                         curl.readAllStandardError().constData());
            return 1;
        }
        file.remove();
    }
    const double ourUpload = median(ours);
    const double curlUpload = median(curls);
    std::printf(
        "upload one 30 MB image item (%lld-byte request): ours %.0f ms, curl %.0f ms (medians of 3)\n",
        qlonglong(bodySize), ourUpload, curlUpload);
    std::printf("ratio upload-30mb-vs-curl: %.3f\n", curlUpload / ourUpload);
    std::fflush(stdout);

    // ---- 2,000 items of ours (20 of them 1 MB pictures) acknowledged by another device ----
    // The walk that learns it, against one write of that history in the same run.
    QTemporaryDir holderDir;
    // Kept outside the block because two inboxes use this folder in turn: one to seed the service,
    // a later one to be measured.
    const OstrelSettings holderSettings = device(holderDir.path(), QStringLiteral("Holder"));
    QList<OstrelItem> held;
    QString holderCode;
    {
        Inbox holder(holderSettings, false);
        const CloudConfiguration holderConfig = must(holder.ensureService(), "registration");
        for (int i = 0; i < 2000; ++i) {
            OstrelItem item{QUuid::createUuid(), QStringLiteral("held %1").arg(i), {},   {},
                            800000000.0 + i,     QStringLiteral("Holder"),         true, {}};
            // True for 0, 100, up to 1900, which gives the 20 pictures.
            if (i % 100 == 0) {
                QByteArray picture(1'000'000, Qt::Uninitialized);
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(picture.data()),
                                                      picture.size() / 4);
                item.image = picture;
            }
            must(holder.rpc<EmptyResult>(QStringLiteral("ostrel_put"), putBody(item), holderConfig),
                 "seeding");
            held << item;
        }
        holderCode =
            must(holder.rpc<OstrelInvite>(QStringLiteral("invite"), {}, holderConfig), "invite").code;
    }
    std::reverse(held.begin(), held.end()); // newest first, as stored
    // Written after the seeding inbox is gone and before the measured one opens the folder, so the
    // latter starts with the same items and ids the service has.
    OstrelFiles::write(holderSettings.storageFolder(), OstrelItems::toJson(held),
                       QStringLiteral("inbox.json"));
    {
        // The other device joins and acknowledges every item.
        QTemporaryDir otherDir;
        // This label, the p_device value below and the name expected in receivedBy at the end have
        // to agree.
        Inbox other(device(otherDir.path(), QStringLiteral("Other")), false);
        const CloudConfiguration otherConfig = must(other.ensureService(), "registration");
        JsonObject joinBody;
        joinBody.append({QStringLiteral("code"), JsonValue(holderCode)});
        must(other.rpc<OstrelOperationResult>(QStringLiteral("join"), joinBody, otherConfig), "join");
        for (const OstrelItem& item : held) {
            JsonObject body;
            body.append({QStringLiteral("p_id"), JsonValue(OstrelJson::uuidString(item.id))});
            body.append({QStringLiteral("p_device"), JsonValue(QStringLiteral("Other"))});
            must(other.rpc<EmptyResult>(QStringLiteral("ostrel_ack"), body, otherConfig), "ack");
        }
    }
    Inbox holder(holderSettings, false);
    const CloudConfiguration holderConfig = must(holder.ensureService(), "registration");
    // The reference is taken on the loaded history before the walk begins.
    QList<double> writes;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer w;
        w.start();
        holder.persist();
        writes << w.nsecsElapsed() / 1e6;
    }
    const double oneWrite = median(writes);
    // The first page is fetched outside the clock; the walk is timed from there on.
    const OstrelManifest firstPage =
        must(holder.rpc<OstrelManifest>(QStringLiteral("ostrel_manifest"), {}, holderConfig), "manifest");
    QElapsedTimer walk;
    walk.start();
    QCoro::waitFor(holder.receiveChanges(holderConfig, firstPage, holder.syncChoiceVersion()));
    const double walkMs = walk.nsecsElapsed() / 1e6;
    qsizetype learned = 0;
    for (const OstrelItem& item : holder.entries())
        learned += item.receivedBy == QStringList{QStringLiteral("Other")};
    if (learned != held.size() || holder.error()) {
        std::fprintf(stderr, "bench_sync: %lld of %lld acknowledgements learned (%s)\n", qlonglong(learned),
                     qlonglong(held.size()), qPrintable(holder.errorText()));
        return 1;
    }
    std::printf("2,000 items (20 pictures of 1 MB) acknowledged elsewhere: the walk %.0f ms, one history "
                "write %.0f ms (median of 3), file %.1f MB\n",
                walkMs, oneWrite,
                QFileInfo(holderSettings.storageFolder() + QStringLiteral("/inbox.json")).size() / 1e6);
    // Near 1 means learning 2,000 receipts cost about one write of the file; a write of 400 ms and
    // a walk of 500 ms print 0.800. Rewriting the history for every item would push it towards
    // 1/2000, or 0.0005.
    std::printf("ratio acks-2000-vs-one-write: %.3f\n", oneWrite / walkMs);
    return 0;
}
