// The sync pass against the in-memory service: every status text, the switch, uploads, receiving,
// stale passes and the automatic loop.

#include "core/badge.h"
#include "core/historystore.h"
#include "synctest.h"

#include <QSignalSpy>

namespace {
const QString sConnecting = QStringLiteral("Connecting…");
const QString sChecking = QStringLiteral("Checking Ostrel server…");
const QString sSynced = QStringLiteral("Connected · Synced just now");
const QString sAllPaused = QStringLiteral("Ostrel server off · all devices paused");
const QString sServerOff = QStringLiteral("Ostrel server off · items saved locally");
const QString sPairAgain = QStringLiteral("Device disconnected · pair again");
const QString sWaitingOn = QStringLiteral("Sync on · waiting for Supabase");
const QString sWaitingOff = QStringLiteral("Paused here · global update waiting for Supabase");
const QString sOffline = QStringLiteral("Offline · Saved items will retry");
const QString sUnavailable = QStringLiteral("Paused here · server status unavailable");

const QString manifestAction = QStringLiteral("ostrel_manifest");
const QString putAction = QStringLiteral("ostrel_put");
const QString fetchAction = QStringLiteral("ostrel_fetch_item");
const QString ackAction = QStringLiteral("ostrel_ack");
const QString switchAction = QStringLiteral("ostrel_set_sync_enabled");

void writeSwitch(SyncFixture& f, bool enabled, bool pending) {
    f.storage->put(HistoryStore::syncControlFile, OstrelSyncPreference{enabled, pending}.toJson());
}

OstrelSyncPreference storedSwitch(SyncFixture& f) {
    return OstrelSyncPreference::fromJson(f.storage->get(HistoryStore::syncControlFile));
}

QUuid remoteItem(SyncFixture& f, const QString& text, double created,
                 const QString& device = QStringLiteral("Pad"), const QStringList& receivedBy = {}) {
    const QUuid id = QUuid::createUuid();
    f.service.addItem(FakeService::itemJson(id, text, created, device), receivedBy);
    return id;
}

QList<QUuid> putIds(const FakeService& s) {
    QList<QUuid> out;
    for (const FakeCall& c : s.calls)
        if (c.action == u"ostrel_put")
            out << QUuid::fromString(
                c.data.value(QStringLiteral("p_item")).toObject().value(QStringLiteral("id")).toString());
    return out;
}
} // namespace

class TestSyncPass : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initialStatus() {
        SyncFixture f;
        Inbox& inbox = f.make();
        QCOMPARE(inbox.status(), QStringLiteral("Saved locally · Cloud not connected"));
        QVERIFY(f.service.calls.isEmpty());
    }

    void statusTable_data() {
        QTest::addColumn<bool>("enabled");    // local switch before the pass
        QTest::addColumn<bool>("pending");    // a local change waiting for the service
        QTest::addColumn<bool>("lineOn");     // the service's switch
        QTest::addColumn<QString>("failOn");  // the action whose reply is replaced ("" none)
        QTest::addColumn<QString>("failure"); // offline | 401 | 401-elsewhere | 423 | 500 | true
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("enabledAfter");
        QTest::addColumn<bool>("pendingAfter");
        QTest::addColumn<bool>("needsPairing");
        QTest::addColumn<QString>("seenAtManifest"); // status while the manifest was asked for ("" not asked)
        QTest::addColumn<int>("uploads");

        const QString none;
        // clang-format off
        QTest::newRow("on: synced")                     << true  << false << true  << none << none << sSynced << false << true << false << false << sConnecting << 1;
        QTest::newRow("on, line paused elsewhere")      << true  << false << false << none << none << sAllPaused << false << false << false << false << sConnecting << 0;
        QTest::newRow("off, line resumed elsewhere")    << false << false << true  << none << none << sSynced << false << true << false << false << sChecking << 1;
        QTest::newRow("off, line off")                  << false << false << false << none << none << sAllPaused << false << false << false << false << sChecking << 0;
        QTest::newRow("pause confirmed")                << false << true  << true  << none << none << sAllPaused << false << false << false << false << none << 0;
        QTest::newRow("resume confirmed")               << true  << true  << false << none << none << sSynced << false << true << false << false << sConnecting << 1;
        QTest::newRow("401 on the manifest")            << true  << false << true  << manifestAction << "401" << sPairAgain << false << true << false << true << sConnecting << 0;
        QTest::newRow("401 on an upload")               << true  << false << true  << putAction << "401" << sPairAgain << false << true << false << true << sConnecting << 1;
        QTest::newRow("401 on registration")            << true  << false << true  << "create" << "401" << sPairAgain << false << true << false << true << none << 0;
        QTest::newRow("401 from another domain")        << true  << false << true  << manifestAction << "401-elsewhere" << sPairAgain << false << true << false << true << sConnecting << 0;
        QTest::newRow("401 while a pause is pending")   << false << true  << true  << switchAction << "401" << sPairAgain << false << false << true << true << none << 0;
        QTest::newRow("423, nothing pending")           << true  << false << true  << manifestAction << "423" << sServerOff << false << false << false << false << sConnecting << 0;
        QTest::newRow("423 on an upload")               << true  << false << true  << putAction << "423" << sServerOff << false << false << false << false << sConnecting << 1;
        QTest::newRow("423 while a resume is pending")  << true  << true  << false << switchAction << "423" << sWaitingOn << true << true << true << false << none << 0;
        QTest::newRow("423 while a pause is pending")   << false << true  << true  << switchAction << "423" << sWaitingOff << true << false << true << false << none << 0;
        QTest::newRow("offline, resume pending")        << true  << true  << true  << switchAction << "offline" << sWaitingOn << true << true << true << false << none << 0;
        QTest::newRow("offline, pause pending")         << false << true  << true  << switchAction << "offline" << sWaitingOff << true << false << true << false << none << 0;
        QTest::newRow("offline")                        << true  << false << true  << manifestAction << "offline" << sOffline << true << true << false << false << sConnecting << 0;
        QTest::newRow("offline, paused here")           << false << false << true  << manifestAction << "offline" << sUnavailable << true << false << false << false << sChecking << 0;
        QTest::newRow("500 on an upload")               << true  << false << true  << putAction << "500" << sOffline << true << true << false << false << sConnecting << 1;
        QTest::newRow("pause answered with true")       << false << true  << true  << switchAction << "true" << sWaitingOff << true << false << true << false << none << 0;
        QTest::newRow("registration fails offline")     << true  << false << true  << "create" << "offline" << sOffline << true << true << false << false << none << 0;
        // The gateway refusing the publishable key is a setting to fix, not a device to pair again.
        QTest::newRow("wrong API key on the manifest")  << true  << false << true  << manifestAction << "401-key" << sOffline << true << true << false << false << sConnecting << 0;
        QTest::newRow("no API key on registration")     << true  << false << true  << "create" << "401-nokey" << sOffline << true << true << false << false << none << 0;
        QTest::newRow("wrong API key, pause pending")   << false << true  << true  << switchAction << "401-key" << sWaitingOff << true << false << true << false << none << 0;
        // clang-format on
    }

    void statusTable() {
        QFETCH(bool, enabled);
        QFETCH(bool, pending);
        QFETCH(bool, lineOn);
        QFETCH(QString, failOn);
        QFETCH(QString, failure);
        SyncFixture f;
        if (failOn != u"create")
            f.registered();
        f.service.line(0).enabled = lineOn;
        f.service.shareLine();
        writeSwitch(f, enabled, pending);
        const OstrelItem queued = f.local(QStringLiteral("queued"), 10);

        QString seen;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == manifestAction && seen.isEmpty())
                seen = f.inbox->status();
            if (call.action != failOn)
                return std::nullopt;
            if (failure == u"offline")
                return FakeAnswer::offline();
            if (failure == u"401-elsewhere")
                return FakeAnswer{
                    std::nullopt, {}, OstrelError(QStringLiteral("Elsewhere"), 401, QStringLiteral("x"))};
            if (failure == u"true")
                return FakeAnswer::json(200, "true");
            if (failure == u"401-key")
                return FakeAnswer::message(401, QStringLiteral("Invalid API key"));
            if (failure == u"401-nokey")
                return FakeAnswer::message(401, QStringLiteral("No API key found in request"));
            return FakeAnswer::message(failure.toInt(), QStringLiteral("service says no"));
        };
        Inbox& inbox = f.make();
        QCOMPARE(inbox.syncEnabled(), enabled);
        QCOMPARE(inbox.syncControlPending(), pending);
        f.pass();

        QFETCH(QString, status);
        QFETCH(bool, hasError);
        QFETCH(bool, enabledAfter);
        QFETCH(bool, pendingAfter);
        QFETCH(bool, needsPairing);
        QFETCH(QString, seenAtManifest);
        QFETCH(int, uploads);
        QCOMPARE(inbox.status(), status);
        QCOMPARE(inbox.error().has_value(), hasError);
        if (failure == u"500" || failure == u"423")
            QCOMPARE(inbox.errorText(), hasError ? QStringLiteral("service says no") : QString());
        if (failure == u"true")
            QCOMPARE(inbox.error()->left(30),
                     OstrelError::file(OstrelError::validationMissingMandatoryProperty).description.left(30));
        QCOMPARE(inbox.syncEnabled(), enabledAfter);
        QCOMPARE(inbox.syncControlPending(), pendingAfter);
        QCOMPARE(inbox.needsPairing(), needsPairing);
        QCOMPARE(seen, seenAtManifest);
        QCOMPARE(f.service.count(putAction), uploads);
        // The stored switch follows memory.
        const OstrelSyncPreference stored = storedSwitch(f);
        QCOMPARE(stored.enabled, enabledAfter);
        QCOMPARE(stored.pending, pendingAfter);
        if (failure == u"401-key")
            QVERIFY(inbox.errorText().startsWith(u"Invalid API key"));
        if (failure == u"401-nokey")
            QVERIFY(inbox.errorText().startsWith(u"No API key found in request"));
        // No failure forgets this device's identity or an item waiting to go out.
        QVERIFY(f.storage->has(HistoryStore::connectionFile));
        QCOMPARE(f.storage->has(HistoryStore::registrationFile), failOn != u"create");
        QVERIFY(f.find(queued.id));
        // A queued item is marked only when its upload went through.
        const bool uploaded = status == sSynced;
        QCOMPARE(f.find(queued.id)->uploaded, uploaded);
    }

    // A history that could not be read is set aside by the pass that first writes: items that lived
    // only there are out of view, so the line saying so outlasts the passes until the user acts.
    void setAsideNoticeOutlastsPasses_data() {
        QTest::addColumn<QString>("failure"); // "" | 401 | offline
        QTest::addColumn<QString>("status");
        QTest::newRow("passes that succeed") << QString() << sSynced;
        QTest::newRow("passes refused with 401") << QStringLiteral("401") << sPairAgain;
        QTest::newRow("passes offline") << QStringLiteral("offline") << sOffline;
    }
    void setAsideNoticeOutlastsPasses() {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        SyncFixture f;
        f.registered();
        f.storage->put(HistoryStore::historyFile, "[{\"id\":tru}]");
        bool failing = false;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (!failing || call.action != manifestAction)
                return std::nullopt;
            if (failure == u"401")
                return FakeAnswer::message(401, QStringLiteral("Device not registered"));
            return FakeAnswer::offline();
        };
        Inbox& inbox = f.make();
        f.pass(); // sets the file aside
        QVERIFY(!inbox.setAsideFile().isEmpty());
        QVERIFY(f.storage->has(inbox.setAsideFile()));
        const QString notice = inbox.errorText();
        QVERIFY2(notice.contains(inbox.setAsideFile()), qPrintable(notice));
        failing = !failure.isEmpty();
        f.pass();
        f.pass();
        QCOMPARE(inbox.status(), status);
        QVERIFY2(inbox.errorText().startsWith(notice), qPrintable(inbox.errorText()));
        // An explicit action is the user's answer to it; the passes after that report as usual.
        QVERIFY(inbox.save(QStringLiteral("after the notice"), std::nullopt, std::nullopt));
        QCoro::waitFor(inbox.whenIdle());
        f.pass();
        QCOMPARE(inbox.status(), status);
        QVERIFY(!inbox.errorText().contains(notice));
    }

    void pausingOfflineSurvivesARestart() {
        SyncFixture f;
        f.registered();
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::offline();
        };
        Inbox& inbox = f.make();
        inbox.toggleSync();
        QCOMPARE(inbox.status(), QStringLiteral("Ostrel sync paused here · updating other devices…"));
        QCoro::waitFor(inbox.whenIdle());
        QCOMPARE(inbox.status(), sWaitingOff);
        QCOMPARE(storedSwitch(f).enabled, false);
        QCOMPARE(storedSwitch(f).pending, true);

        f.service.intercept = nullptr;
        f.service.calls.clear();
        Inbox& again = f.make();
        f.pass();
        QCOMPARE(f.service.actions().first(), switchAction);
        QCOMPARE(f.service.calls.first().data.value(QStringLiteral("p_enabled")).toBool(), false);
        QCOMPARE(again.status(), sAllPaused);
        QCOMPARE(f.service.line(f.service.devices.first().line).enabled, false);
    }

    void turningOnShowsItsText() {
        SyncFixture f;
        f.registered();
        writeSwitch(f, false, false);
        Inbox& inbox = f.make();
        inbox.toggleSync();
        QCOMPARE(inbox.status(), QStringLiteral("Turning Ostrel sync on…"));
        QCOMPARE(storedSwitch(f).pending, true);
        QCoro::waitFor(inbox.whenIdle());
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(!inbox.syncControlPending());
    }

    void toggleTwiceStaysPending() {
        SyncFixture f;
        f.registered();
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::offline();
        };
        Inbox& inbox = f.make();
        inbox.toggleSync();
        inbox.toggleSync();
        QCoro::waitFor(inbox.whenIdle());
        QVERIFY(inbox.syncEnabled());
        QVERIFY(inbox.syncControlPending());
        QCOMPARE(inbox.status(), sWaitingOn);
    }

    // ---- uploads ----

    void uploadsNewestFirstAndStopAtTheFirstFailure() {
        SyncFixture f;
        f.registered();
        const OstrelItem oldest = f.local(QStringLiteral("1"), 100);
        const OstrelItem middle = f.local(QStringLiteral("2"), 200);
        const OstrelItem newest = f.local(QStringLiteral("3"), 300);
        // Another device's item that happens to be unmarked is never ours to upload.
        OstrelItem foreign = makeItem(QStringLiteral("theirs"), 250, QStringLiteral("Pad"));
        f.storage->put(HistoryStore::pendingFile(foreign.id), foreign.toJson());
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == putAction &&
                call.data.value(QStringLiteral("p_item")).toObject().value(QStringLiteral("id")).toString() ==
                    OstrelJson::uuidString(middle.id))
                return FakeAnswer::message(503, QStringLiteral("busy"));
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(putIds(f.service), (QList<QUuid>{newest.id, middle.id}));
        QVERIFY(f.find(newest.id)->uploaded);
        QVERIFY(!f.find(middle.id)->uploaded);
        QVERIFY(!f.find(oldest.id)->uploaded);
        QCOMPARE(inbox.status(), sOffline);
        QCOMPARE(inbox.errorText(), QStringLiteral("busy"));
        QCOMPARE(f.service.count(fetchAction), 0); // nothing received after a failed upload
        // The mark is on disk too.
        QVERIFY(OstrelItems::fromJson(f.storage->get(HistoryStore::historyFile)).first().uploaded);

        f.service.intercept = nullptr;
        f.pass();
        QCOMPARE(putIds(f.service), (QList<QUuid>{newest.id, middle.id, middle.id, oldest.id}));
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(!inbox.error());
        f.pass();
        QCOMPARE(f.service.count(putAction), 4); // nothing twice once marked
        for (const QUuid& id : putIds(f.service))
            QVERIFY(id != foreign.id);
    }

    void uploadFilterUsesTheDeviceLabel() {
        SyncFixture f(QStringLiteral("Desk"));
        f.registered();
        OstrelItem mac = makeItem(QStringLiteral("from a Mac label"), 1, QStringLiteral("Mac"));
        f.storage->put(HistoryStore::pendingFile(mac.id), mac.toJson());
        const OstrelItem desk = f.local(QStringLiteral("from this desk"), 2);
        f.make();
        f.pass();
        QCOMPARE(putIds(f.service), QList<QUuid>{desk.id});
        QCOMPARE(f.service.last(putAction)
                     ->data.value(QStringLiteral("p_item"))
                     .toObject()
                     .value(QStringLiteral("device"))
                     .toString(),
                 QStringLiteral("Desk"));
    }

    void saveDuringAPassDoesNotStartAnother() {
        SyncFixture f;
        f.registered();
        Inbox& inbox = f.make();
        bool saved = false;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == manifestAction && !saved) {
                saved = inbox.save(QStringLiteral("typed while the manifest was on its way"), std::nullopt,
                                   std::nullopt);
            }
            return std::nullopt;
        };
        f.pass();
        QVERIFY(saved);
        QCOMPARE(f.service.count(manifestAction), 1);
        QCOMPARE(f.service.count(putAction), 1); // the running pass reached its uploads after the save
        QVERIFY(inbox.entries().first().uploaded);
        QVERIFY(!inbox.syncing());
    }

    // A change announced while a pass runs is not lost: one more pass follows, however many
    // announcements came meanwhile; one announced while idle starts a pass at once.
    void requestedPassesCoalesce() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        int requests = 0;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == manifestAction && requests == 0) {
                requests = 3;
                for (int i = 0; i < requests; ++i)
                    inbox.requestPass();
            }
            return std::nullopt;
        };
        f.pass();
        QCOMPARE(f.service.count(manifestAction), 2);
        QVERIFY(!inbox.syncing());

        inbox.requestPass();
        QVERIFY(inbox.syncing());
        QTRY_VERIFY(!inbox.syncing());
        QCOMPARE(f.service.count(manifestAction), 3);
    }

    // The manifest names the line's topic (services with push); without it the topic stays empty,
    // and a device put off the line forgets it.
    void realtimeTopicFromTheManifest() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        QSignalSpy topicChanged(&inbox, &Inbox::realtimeTopicChanged);
        f.pass();
        QCOMPARE(inbox.realtimeTopic(), QString());
        QCOMPARE(topicChanged.size(), 0);

        f.service.lines[0].realtimeTopic = QStringLiteral("ostrel-secret-one");
        f.pass();
        QCOMPARE(inbox.realtimeTopic(), QStringLiteral("ostrel-secret-one"));
        QCOMPARE(topicChanged.size(), 1);
        f.pass();
        QCOMPARE(topicChanged.size(), 1);

        f.service.lines[0].realtimeTopic = QStringLiteral("ostrel-secret-two"); // a device left the line
        f.pass();
        QCOMPARE(inbox.realtimeTopic(), QStringLiteral("ostrel-secret-two"));

        f.service.devices.clear(); // this one was disconnected
        f.pass();
        QVERIFY(inbox.needsPairing());
        QCOMPARE(inbox.realtimeTopic(), QString());
        QCOMPARE(topicChanged.size(), 3);
    }

    // ---- stale passes ----

    void toggleWhileWaitingForTheManifest() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        const QUuid incoming = remoteItem(f, QStringLiteral("from Pad"), 5);
        Inbox& inbox = f.make();
        bool toggled = false;
        QStringList statusesAfterToggle;
        QObject::connect(&inbox, &Inbox::statusChanged, &inbox, [&] {
            if (toggled)
                statusesAfterToggle << inbox.status();
        });
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == manifestAction && !toggled) {
                toggled = true;
                inbox.toggleSync();
            }
            return std::nullopt;
        };
        f.pass();
        // The first pass dropped its manifest (nothing fetched, no "Connected"); the repeat confirmed the
        // pause.
        QCOMPARE(f.service.count(fetchAction), 0);
        QVERIFY(f.find(incoming) == nullptr);
        QCOMPARE(
            statusesAfterToggle,
            (QStringList{QStringLiteral("Ostrel sync paused here · updating other devices…"), sAllPaused}));
        QCOMPARE(f.service.actions().mid(1), (QStringList{manifestAction, switchAction}));
        QVERIFY(!inbox.syncing());
    }

    void uploadFinishedByAStalePassIsStillMarked() {
        SyncFixture f;
        f.registered();
        const OstrelItem first = f.local(QStringLiteral("a"), 2);
        const OstrelItem second = f.local(QStringLiteral("b"), 1);
        Inbox& inbox = f.make();
        bool deleted = false;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == putAction && !deleted) {
                deleted = true;
                auto ignored = inbox.deleteMessage(QUuid::createUuid()); // moves the version on
            }
            return std::nullopt;
        };
        f.pass();
        QVERIFY(f.find(first.id)->uploaded);
        // The repeat pass uploaded the second item; the first was not sent twice.
        QCOMPARE(putIds(f.service), (QList<QUuid>{first.id, second.id}));
        QCOMPARE(inbox.status(), sSynced);
    }

    // ---- receiving ----

    void receiveFetchesAndAcknowledgesOnce() {
        SyncFixture f(QStringLiteral("Desk"));
        f.registered();
        f.service.shareLine();
        const QUuid a = remoteItem(f, QStringLiteral("a/1"), 10);
        const QUuid b =
            remoteItem(f, QStringLiteral("b"), 20, QStringLiteral("Pad"), {QStringLiteral("Desk")});
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(inbox.status(), sSynced);
        QCOMPARE(f.service.count(fetchAction), 2);
        // The fetched record decides, not the manifest entry: both are acknowledged on arrival.
        QCOMPARE(f.service.count(ackAction), 2);
        QCOMPARE(f.service.last(ackAction)->data.value(QStringLiteral("p_device")).toString(),
                 QStringLiteral("Desk"));
        QCOMPARE(inbox.entries().size(), 2);
        QCOMPARE(inbox.entries().first().id, b); // newest first once persisted
        QCOMPARE(f.find(a)->text, QStringLiteral("a/1"));
        QVERIFY(f.find(a)->receivedBy.isEmpty()); // the acknowledgement itself changes nothing locally
        // Listed by the line, so known to the service, though its sender's record said not yet.
        QVERIFY(f.find(a)->uploaded);
        // Here, so received, before the next manifest lists this device's acknowledgement.
        QCOMPARE(deliveryBadge(*f.find(a), inbox.labels()), DeliveryBadge::Received);

        f.pass();
        QCOMPARE(f.service.count(fetchAction), 2);
        QCOMPARE(f.service.count(ackAction), 2);
        QVERIFY(f.find(a)->uploaded);
        QCOMPARE(f.find(a)->receivedBy, QStringList{QStringLiteral("Desk")});
    }

    // A fetch that comes back after this device left its line must not bring the old line's item
    // into the new history.
    void staleFetchAddsNothing_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("join") << QStringLiteral("join");
        QTest::newRow("reset") << QStringLiteral("reset");
        QTest::newRow("disconnecting this device") << QStringLiteral("disconnect");
    }
    void staleFetchAddsNothing() {
        QFETCH(QString, operation);
        SyncFixture f(QStringLiteral("Desk"));
        f.registered();
        f.service.shareLine();
        const QUuid old = remoteItem(f, QStringLiteral("old line"), 10);
        f.service.line(1);
        f.service.codes.insert(QStringLiteral("CODE-NEW"), 1);
        Inbox& inbox = f.make();
        bool done = false;
        bool seenAfter = false; // the old item in the history at any moment after the operation
        QObject::connect(&inbox, &Inbox::entriesChanged, &inbox, [&] {
            if (done && f.find(old))
                seenAfter = true;
        });
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action != fetchAction || done)
                return std::nullopt;
            done = true;
            // The old line's answer, delivered only after the operation has finished.
            const FakeAnswer answer = f.service.handle(call);
            f.service.adoptLine = -1; // a device registered from now on starts a line of its own
            if (operation == u"join")
                QCoro::waitFor(inbox.joinDevice(QStringLiteral("CODE-NEW")));
            else if (operation == u"reset")
                QCoro::waitFor(inbox.resetEverything());
            else
                QCoro::waitFor(inbox.disconnect(
                    OstrelDevice{f.service.devices.first().id, QStringLiteral("Desk"), true}));
            return answer;
        };
        f.pass();
        QVERIFY(done);
        QVERIFY(!seenAfter);
        QVERIFY(!f.find(old));
        QVERIFY(!f.storage->get(HistoryStore::historyFile).contains(OstrelJson::uuidString(old).toLatin1()));
        QCOMPARE(f.service.count(ackAction), 0);
    }

    // Receiving writes the history once per batch, not once per item: a run of fetched items is
    // written together before any of them is acknowledged, and a page's marks cost no write of
    // their own. Writes are counted where the widget hears of them.
    void receivingWritesOncePerBatch_data() {
        QTest::addColumn<int>("arriving"); // items of another device, missing here
        QTest::addColumn<int>("ours");     // items of ours that another device acknowledged meanwhile
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("writes"); // most history writes of the pass (its first one is the manifest's)
        QTest::newRow("40 arriving, one page: runs of 32 and 8") << 40 << 0 << 100 << 3;
        QTest::newRow("70 arriving, pages of 25") << 70 << 0 << 25 << 4;
        QTest::newRow("60 of ours acknowledged, pages of 25") << 0 << 60 << 25 << 2;
        QTest::newRow("10 of each on one page") << 10 << 10 << 100 << 2;
    }
    void receivingWritesOncePerBatch() {
        QFETCH(int, arriving);
        QFETCH(int, ours);
        QFETCH(int, pageSize);
        QFETCH(int, writes);
        SyncFixture f(QStringLiteral("Desk"));
        f.registered();
        f.service.shareLine();
        f.service.pageSize = pageSize;
        QList<QUuid> mine;
        for (int i = 0; i < ours; ++i)
            mine << f.local(QStringLiteral("mine %1").arg(i), 1000 + i).id;
        Inbox& inbox = f.make();
        f.pass(); // uploads ours
        QCOMPARE(f.service.count(putAction), ours);
        for (FakeService::StoredItem& item : f.service.line(0).items)
            item.receivedBy = {QStringLiteral("Pad")};
        ++f.service.line(0).revision;
        QList<QUuid> theirs;
        for (int i = 0; i < arriving; ++i)
            theirs << remoteItem(f, QStringLiteral("theirs %1").arg(i), i);

        QSignalSpy written(&inbox, &Inbox::historyWritten);
        QStringList notYetStored;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == ackAction) {
                const QString id = call.data.value(QStringLiteral("p_id")).toString();
                if (!f.storage->get(HistoryStore::historyFile).contains(id.toLatin1()))
                    notYetStored << id;
            }
            return std::nullopt;
        };
        f.pass();
        // At most that many: a history write queued right behind another one takes its place.
        QVERIFY2(written.size() >= 1 && written.size() <= writes,
                 qPrintable(QString::number(written.size())));
        QCOMPARE(inbox.status(), sSynced);
        QCOMPARE(notYetStored, QStringList{});
        QCOMPARE(f.service.count(fetchAction), arriving);
        QCOMPARE(f.service.count(ackAction), arriving);
        QCOMPARE(inbox.entries().size(), arriving + ours);
        const QList<OstrelItem> stored = OstrelItems::fromJson(f.storage->get(HistoryStore::historyFile));
        QCOMPARE(stored, inbox.entries());
        for (const QUuid& id : mine)
            QCOMPARE(f.find(id)->receivedBy, QStringList{QStringLiteral("Pad")});
        for (const QUuid& id : theirs)
            QVERIFY(f.find(id));
    }

    void unacknowledgedItemIsAcknowledgedEveryPass() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        remoteItem(f, QStringLiteral("x"), 1);
        f.service.intercept = [](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == ackAction)
                return FakeAnswer::json(200, {}); // accepted, but never recorded
            return std::nullopt;
        };
        f.make();
        f.pass();
        f.pass();
        f.pass();
        QCOMPARE(f.service.count(ackAction), 3);
        QCOMPARE(f.service.count(fetchAction), 1);
    }

    void knownItemsAreUpdatedWithoutRequests() {
        SyncFixture f;
        f.registered();
        const OstrelItem mine = f.local(QStringLiteral("mine"), 5);
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(f.service.count(putAction), 1);
        const QByteArray stored = f.storage->get(HistoryStore::historyFile);
        // Identical entry: no request beyond the manifest, no new content.
        f.service.calls.clear();
        f.pass();
        QCOMPARE(f.service.actions(), (QStringList{manifestAction}));
        QCOMPARE(f.storage->get(HistoryStore::historyFile), stored);
        // Another device acknowledged our item: the list is taken over, no acknowledgement of our own.
        const int line = f.service.devices.first().line;
        f.service.lines[line].items.first().receivedBy =
            QStringList{QStringLiteral("Pad"), QStringLiteral("Phone")};
        ++f.service.lines[line].revision;
        f.pass();
        QCOMPARE(f.find(mine.id)->receivedBy, (QStringList{QStringLiteral("Pad"), QStringLiteral("Phone")}));
        QCOMPARE(f.service.count(ackAction), 0);
        QCOMPARE(inbox.status(), sSynced);
    }

    void pagesAndRevisions() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        f.service.pageSize = 2;
        QList<QUuid> ids;
        for (int i = 0; i < 5; ++i)
            ids << remoteItem(f, QString::number(i), i);
        Inbox& inbox = f.make();
        f.pass();
        QList<const FakeCall*> manifests;
        for (const FakeCall& c : f.service.calls)
            if (c.action == manifestAction)
                manifests << &c;
        QCOMPARE(manifests.size(), 3);
        QVERIFY(manifests[0]->data.isEmpty()); // nothing known yet
        QCOMPARE(manifests[1]->data.keys(), QStringList{QStringLiteral("p_after")});
        QCOMPARE(manifests[1]->data.value(QStringLiteral("p_after")).toString(),
                 OstrelJson::uuidString(ids[1]));
        QCOMPARE(manifests[2]->data.value(QStringLiteral("p_after")).toString(),
                 OstrelJson::uuidString(ids[3]));
        QCOMPARE(inbox.entries().size(), 5);
        // Acknowledgements moved the revision between pages: nothing is remembered.
        QVERIFY(!inbox.syncedRevision());

        // A quiet history: every page shows the same revision, which is offered back next time.
        f.service.intercept = [](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == ackAction)
                return FakeAnswer::json(200, {});
            return std::nullopt;
        };
        f.pass();
        QCOMPARE(inbox.syncedRevision(),
                 std::optional<QString>(QString::number(f.service.lines[0].revision)));
        f.service.calls.clear();
        f.pass();
        QCOMPARE(f.service.calls.first().data.value(QStringLiteral("p_known_revision")).toString(),
                 *inbox.syncedRevision());
        for (const FakeCall& c : f.service.calls)
            if (c.action == manifestAction && &c != &f.service.calls.first())
                QVERIFY(!c.data.contains(QStringLiteral("p_known_revision")));
    }

    void fetchFailures_data() {
        QTest::addColumn<QString>("reply");
        QTest::newRow("empty list") << "[]";
        QTest::newRow("another item") << "other";
    }

    void fetchFailures() {
        QFETCH(QString, reply);
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        const QUuid good = remoteItem(f, QStringLiteral("good"), 1);
        const QUuid bad = remoteItem(f, QStringLiteral("bad"), 2);
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action != fetchAction ||
                call.data.value(QStringLiteral("p_id")).toString() != OstrelJson::uuidString(bad))
                return std::nullopt;
            if (reply == u"[]")
                return FakeAnswer::json(200, "[]");
            const QJsonObject other =
                FakeService::itemJson(QUuid::createUuid(), QStringLiteral("x"), 3, QStringLiteral("Pad"));
            return FakeAnswer::json(200, QJsonDocument(QJsonArray{other}).toJson(QJsonDocument::Compact));
        };
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(inbox.status(), sOffline);
        QCOMPARE(inbox.errorText(), OstrelError::file(OstrelError::fileReadUnknown).description);
        QVERIFY(f.find(good));
        QVERIFY(!f.find(bad));
        QCOMPARE(inbox.entries().size(), 1);
    }

    void laterPageSwitchedOff() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        f.service.pageSize = 1;
        remoteItem(f, QStringLiteral("1"), 1);
        remoteItem(f, QStringLiteral("2"), 2);
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == manifestAction && call.data.contains(QStringLiteral("p_after")))
                f.service.lines[0].enabled = false;
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(inbox.status(), sAllPaused);
        QVERIFY(!inbox.syncEnabled());
        QVERIFY(!inbox.syncControlPending());
        QCOMPARE(inbox.entries().size(), 1);
        QVERIFY(!inbox.syncedRevision());
        QCOMPARE(storedSwitch(f).enabled, false);
    }

    void toggleDuringTheWalk() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        remoteItem(f, QStringLiteral("1"), 1);
        remoteItem(f, QStringLiteral("2"), 2);
        Inbox& inbox = f.make();
        bool toggled = false;
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == fetchAction && !toggled) {
                toggled = true;
                inbox.toggleSync();
            }
            return std::nullopt;
        };
        f.pass();
        QCOMPARE(f.service.count(fetchAction), 1); // the walk ended at its next check
        QCOMPARE(f.service.count(ackAction), 0);
        QVERIFY(!inbox.syncedRevision());
        QCOMPARE(inbox.status(), sAllPaused);
    }

    void generationAndDeletions() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        f.service.lines[0].generation = 4;
        const QUuid keep = remoteItem(f, QStringLiteral("keep"), 1);
        const QUuid drop = remoteItem(f, QStringLiteral("drop"), 2);
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(inbox.generation(), 4);
        QCOMPARE(f.storage->get(HistoryStore::generationFile), QByteArray::number(inbox.generation()));
        QCOMPARE(inbox.entries().size(), 2);

        // Deleted elsewhere, plus an id we never had.
        f.service.lines[0].items.removeIf([&](const FakeService::StoredItem& s) { return s.id == drop; });
        f.service.lines[0].deleted << drop << QUuid::createUuid();
        ++f.service.lines[0].revision;
        f.pass();
        QVERIFY(f.find(keep));
        QVERIFY(!f.find(drop));

        // Cleared elsewhere: a new generation empties the history, unsent items of ours included.
        f.pass();
        QVERIFY(inbox.syncedRevision());
        const OstrelItem unsent = f.local(QStringLiteral("unsent"), 3);
        f.service.lines[0].items.clear();
        ++f.service.lines[0].generation;
        f.service.intercept = [](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == putAction)
                return FakeAnswer::offline(); // what would be uploaded must already be gone
            return std::nullopt;
        };
        f.pass();
        QVERIFY(inbox.entries().isEmpty());
        QCOMPARE(inbox.status(), sSynced);
        QCOMPARE(f.storage->get(HistoryStore::generationFile),
                 QByteArray::number(f.service.lines[0].generation));
        QCOMPARE(f.service.count(putAction), 0);
        Q_UNUSED(unsent);
    }

    // The new generation cannot be stored: the pass fails with the file error, nothing is uploaded.
    void generationWriteFails() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        f.service.lines[0].generation = 2;
        const OstrelItem mine = f.local(QStringLiteral("mine"), 1);
        QDir().mkpath(f.storage->path(HistoryStore::generationFile) + QStringLiteral("/x"));
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(inbox.status(), sOffline);
        QVERIFY(inbox.errorText().contains(HistoryStore::generationFile));
        QCOMPARE(inbox.generation(), 2);
        QCOMPARE(f.service.count(putAction), 0);
    }

    // ---- the loop and the lifetime ----

    void automaticLoopRunsAgainAndAgain() {
        SyncFixture f;
        f.registered();
        auto inbox = std::make_unique<Inbox>(f.storage->settings, true, f.service.transport());
        inbox->setSyncPeriod(std::chrono::milliseconds(20));
        QVERIFY(f.service.count(manifestAction) == 0); // never inside the constructor
        QTRY_VERIFY_WITH_TIMEOUT(f.service.count(manifestAction) >= 3, 5000);
        QCoro::waitFor(inbox->whenIdle()); // the third pass ends once its write landed
        QCOMPARE(inbox->status(), sSynced);
        inbox.reset();
        const int after = f.service.count(manifestAction);
        QTest::qWait(100);
        QVERIFY(f.service.count(manifestAction) <= after + 1);
    }

    // Destroying the inbox while a request is out must not touch the dead object.
    void inboxGoneWhileARequestIsOut() {
        SyncFixture f;
        f.registered();
        f.local(QStringLiteral("x"), 1);
        auto inbox = std::make_unique<Inbox>(f.storage->settings, false, f.service.transport());
        { auto pass = inbox->syncNow(); }
        QVERIFY(inbox->syncing());
        inbox.reset();
        QTest::qWait(50);
        QCOMPARE(f.service.count(manifestAction), 1);
        QCOMPARE(f.service.count(putAction), 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncPass)
#include "tst_syncpass.moc"
