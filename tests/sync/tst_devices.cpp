// Devices and pairing against the in-memory service: each operation's effect and every failure row.

#include "core/historystore.h"
#include "synctest.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {
QString tokenOf(SyncFixture& f) {
    return CloudConfiguration::fromJson(f.storage->get(HistoryStore::connectionFile)).token;
}

// Another installation on the fake service, as a token of its own.
QString otherDevice(SyncFixture& f, const QString& name, int line) {
    const QString token = QString(64, u'b') + name;
    f.service.devices.insert(token, FakeService::Device{QUuid::createUuid(), name, line});
    return token;
}
} // namespace

class TestDevices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void devicesAndCodes() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const int line = f.service.devices.first().line;
        otherDevice(f, QStringLiteral("Pad"), line);
        QCoro::waitFor(inbox.refreshDevices());
        QVERIFY(!inbox.error());
        QCOMPARE(inbox.devices().size(), 2);
        int current = 0;
        for (const OstrelDevice& d : inbox.devices())
            current += d.current ? 1 : 0;
        QCOMPARE(current, 1);

        QCoro::waitFor(inbox.createPairCode());
        QCOMPARE(inbox.pairingCode(), QStringLiteral("CODE1"));

        // A failed invite keeps the code on screen; a failed refresh keeps the list.
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::message(500, QStringLiteral("database is down"));
        };
        QCoro::waitFor(inbox.createPairCode());
        QCOMPARE(inbox.pairingCode(), QStringLiteral("CODE1"));
        QCOMPARE(inbox.errorText(), QStringLiteral("database is down"));
        QCoro::waitFor(inbox.refreshDevices());
        QCOMPARE(inbox.devices().size(), 2);
    }

    void pairingCodeLeavesTheScreen() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const int line = f.service.devices.first().line;
        // Used: a device that was not on the line when the code was made appears in the list.
        QCoro::waitFor(inbox.createPairCode());
        QVERIFY(!inbox.pairingCode().isEmpty());
        QCoro::waitFor(inbox.refreshDevices());
        QVERIFY(!inbox.pairingCode().isEmpty()); // the same devices: still valid
        otherDevice(f, QStringLiteral("Pad"), line);
        QCoro::waitFor(inbox.refreshDevices());
        QCOMPARE(inbox.pairingCode(), QString());
        // Expired: gone after its lifetime even when nobody used it.
        inbox.setPairingCodeLifetime(std::chrono::milliseconds(50));
        QCoro::waitFor(inbox.createPairCode());
        QVERIFY(!inbox.pairingCode().isEmpty());
        QTRY_COMPARE(inbox.pairingCode(), QString());
        // Reset: the line it belonged to is gone.
        inbox.setPairingCodeLifetime(std::chrono::minutes(5));
        QCoro::waitFor(inbox.createPairCode());
        QVERIFY(!inbox.pairingCode().isEmpty());
        QCoro::waitFor(inbox.resetEverything());
        QCOMPARE(inbox.pairingCode(), QString());
    }

    void lineStateFollowsPasses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<Inbox::LineState>("state");
        QTest::newRow("service down") << 500 << Inbox::LineState::offline;
        QTest::newRow("disconnected") << 401 << Inbox::LineState::pairAgain;
        QTest::newRow("paused everywhere") << 423 << Inbox::LineState::paused;
    }
    void lineStateFollowsPasses() {
        QFETCH(int, status);
        QFETCH(Inbox::LineState, state);
        SyncFixture f;
        Inbox& inbox = f.registered();
        QCoro::waitFor(inbox.syncNow());
        QCOMPARE(inbox.lineState(), Inbox::LineState::working);
        f.service.intercept = [status](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::message(status, QStringLiteral("refused"));
        };
        QCoro::waitFor(inbox.syncNow());
        QCOMPARE(inbox.lineState(), state);
        f.service.intercept = nullptr;
        if (state != Inbox::LineState::pairAgain) {
            if (state == Inbox::LineState::paused)
                inbox.toggleSync(); // resumed here: the line works again once the service agrees
            QCoro::waitFor(inbox.whenIdle());
            QCoro::waitFor(inbox.syncNow());
            QCOMPARE(inbox.lineState(), Inbox::LineState::working);
        }
    }

    void joinTrimsTheCodeAndAdoptsTheLine() {
        SyncFixture f;
        f.registered();
        // The line to join, with one item and a code issued for it.
        const int target = int(f.service.lines.size());
        f.service.line(target).generation = 3;
        f.service.addItem(
            FakeService::itemJson(QUuid::createUuid(), QStringLiteral("theirs"), 9, QStringLiteral("Pad")),
            {}, target);
        f.service.codes.insert(QStringLiteral("AB CD"), target);
        const OstrelItem unsent = f.local(QStringLiteral("mine, never sent"), 1);
        Inbox& inbox = f.make();
        QCOMPARE(inbox.entries().size(), 1);

        QCoro::waitFor(inbox.joinDevice(QStringLiteral("  AB CD\n")));
        QCOMPARE(f.service.last(QStringLiteral("join"))->data.value(QStringLiteral("code")).toString(),
                 QStringLiteral("AB CD"));
        QVERIFY(!inbox.error());
        QCOMPARE(inbox.status(), QStringLiteral("Connected · Synced just now"));
        // The other line's history replaced ours, but for our unsent item: the first pass sent it
        // to the joined line, whose generation it took without dropping it.
        QCOMPARE(inbox.entries().size(), 2);
        QVERIFY(f.find(unsent.id));
        QVERIFY(f.find(unsent.id)->uploaded);
        QCOMPARE(f.service.line(target).items.size(), 2);
        QCOMPARE(f.service.line(target).items.last().id, unsent.id);
        QCOMPARE(inbox.generation(), 3);
        QCOMPARE(f.storage->get(HistoryStore::generationFile), QByteArray("3"));
        QCOMPARE(f.service.count(QStringLiteral("devices")), 1);
    }

    // What was the old line's (sent, or another device's) goes; only unsent items of ours stay.
    void joinKeepsOnlyOurUnsentItems() {
        SyncFixture f;
        Inbox& first = f.registered();
        const OstrelItem sent = f.local(QStringLiteral("sent before"), 1);
        f.service.addItem(FakeService::itemJson(QUuid::createUuid(), QStringLiteral("from the old line"), 2,
                                                QStringLiteral("Pad")),
                          {}, f.service.devices.first().line);
        QCoro::waitFor(first.syncNow());
        QCOMPARE(first.entries().size(), 2);
        const OstrelItem unsent = f.local(QStringLiteral("written offline"), 3);
        f.service.intercept = [](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == u"ostrel_manifest")
                return FakeAnswer::offline(); // the join's own pass must not have sent it yet
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        const int target = int(f.service.lines.size());
        f.service.line(target).generation = 5;
        f.service.codes.insert(QStringLiteral("C9"), target);
        QCoro::waitFor(inbox.joinDevice(QStringLiteral("C9")));
        QCOMPARE(inbox.entries().size(), 1);
        QCOMPARE(inbox.entries().first().id, unsent.id);
        QVERIFY(!inbox.entries().first().uploaded);
        QCOMPARE(inbox.generation(), Inbox::generationUnknown);
        QVERIFY(!f.find(sent.id));

        // Kept across a restart until the next pass reaches the line.
        f.service.intercept = nullptr;
        Inbox& again = f.make();
        QCOMPARE(again.entries().size(), 1);
        f.pass();
        QVERIFY(!again.error());
        QCOMPARE(again.generation(), 5);
        QCOMPARE(again.entries().size(), 1);
        QVERIFY(again.entries().first().uploaded);
        QCOMPARE(f.service.line(target).items.size(), 1);
    }

    void rejectedJoinKeepsEverything() {
        SyncFixture f;
        f.registered();
        const OstrelItem mine = f.local(QStringLiteral("mine"), 1);
        Inbox& inbox = f.make();
        const QString token = tokenOf(f);
        QCoro::waitFor(inbox.joinDevice(QStringLiteral("WRONG")));
        QCOMPARE(inbox.errorText(), QStringLiteral("Pairing code not found or expired"));
        QVERIFY(f.find(mine.id));
        QCOMPARE(tokenOf(f), token);
        QCOMPARE(f.service.count(QStringLiteral("ostrel_manifest")), 0);
    }

    void joinAfterBeingDisconnectedStartsAfresh() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const QString oldToken = tokenOf(f);
        f.service.devices.remove(oldToken); // disconnected elsewhere
        QCoro::waitFor(inbox.syncNow());
        QVERIFY(inbox.needsPairing());
        QCOMPARE(inbox.status(), QStringLiteral("Device disconnected · pair again"));
        QCoro::waitFor(inbox.syncNow()); // and stays so
        QCOMPARE(inbox.status(), QStringLiteral("Device disconnected · pair again"));

        const OstrelItem unsent = f.local(QStringLiteral("written while cut off"), 1);
        QCoro::waitFor(inbox.syncNow());
        QVERIFY(inbox.needsPairing());
        QVERIFY(f.find(unsent.id));

        // A refused code changes nothing here: the history, the identity and the need to pair.
        const QByteArray history = f.storage->get(HistoryStore::historyFile);
        const QByteArray registration = f.storage->get(HistoryStore::registrationFile);
        QCoro::waitFor(inbox.joinDevice(QStringLiteral("WRONG")));
        QCOMPARE(inbox.errorText(), QStringLiteral("Pairing code not found or expired"));
        QVERIFY(inbox.needsPairing());
        QCOMPARE(f.storage->get(HistoryStore::historyFile), history);
        QCOMPARE(tokenOf(f), oldToken);
        QCOMPARE(f.storage->get(HistoryStore::registrationFile), registration);

        const QString other = otherDevice(f, QStringLiteral("Pad"), 0);
        Q_UNUSED(other);
        f.service.codes.insert(QStringLiteral("C1"), 0);
        QCoro::waitFor(inbox.joinDevice(QStringLiteral("C1")));
        QVERIFY(!inbox.error());
        QVERIFY(!inbox.needsPairing());
        const FakeCall* join = f.service.last(QStringLiteral("join"));
        QVERIFY(join->token != oldToken);
        QCOMPARE(join->token, tokenOf(f));
        QCOMPARE(f.service.count(QStringLiteral("create")), 3); // the first, the refused try, this one
        QCOMPARE(inbox.status(), QStringLiteral("Connected · Synced just now"));
        // The item written while cut off reached the line it joined.
        QVERIFY(f.find(unsent.id) && f.find(unsent.id)->uploaded);
        QCOMPARE(f.service.line(0).items.size(), 1);
        QCOMPARE(f.service.line(0).items.first().id, unsent.id);
    }

    // A device the line no longer knows lists none of the line's devices, whether a pass or a refresh
    // meets the refusal first; a refused publishable key is not that and keeps the list.
    void disconnectedDeviceListsNoDevices_data() {
        QTest::addColumn<bool>("byPass");
        QTest::addColumn<bool>("keyRefused");
        QTest::addColumn<int>("listed");
        QTest::newRow("a pass meets it") << true << false << 0;
        QTest::newRow("a refresh meets it") << false << false << 0;
        QTest::newRow("the key refused in a pass") << true << true << 2;
        QTest::newRow("the key refused in a refresh") << false << true << 2;
    }
    void disconnectedDeviceListsNoDevices() {
        QFETCH(bool, byPass);
        QFETCH(bool, keyRefused);
        QFETCH(int, listed);
        SyncFixture f;
        Inbox& inbox = f.registered();
        otherDevice(f, QStringLiteral("Pad"), f.service.devices.first().line);
        QCoro::waitFor(inbox.refreshDevices());
        QCOMPARE(inbox.devices().size(), 2);

        if (keyRefused)
            f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
                return FakeAnswer::message(401, QStringLiteral("Invalid API key"));
            };
        else
            f.service.devices.remove(tokenOf(f)); // disconnected from the other device
        QSignalSpy changed(&inbox, &Inbox::devicesChanged);
        if (byPass)
            QCoro::waitFor(inbox.syncNow());
        else
            QCoro::waitFor(inbox.refreshDevices());
        QCOMPARE(inbox.devices().size(), listed);
        QCOMPARE(changed.size(), listed == 0 ? 1 : 0);
        if (byPass)
            QCOMPARE(inbox.needsPairing(), !keyRefused);
        else
            QVERIFY(inbox.error());
    }

    // Lists asked for one after another may come back in any order: the one asked for last is
    // shown, even when the earlier reply, from before the other device joined, arrives after it.
    void theListAskedForLastIsShown() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        QCoro::waitFor(inbox.refreshDevices());
        QCOMPARE(inbox.devices().size(), 1);
        int asked = 0;
        f.service.latency = [&](const FakeCall& c) {
            return c.action == u"devices" && ++asked == 1 ? 150ms : 0ms;
        };
        QCoro::Task<void> early = inbox.refreshDevices(); // answered at once, delivered late
        otherDevice(f, QStringLiteral("Pad"), f.service.devices.first().line);
        QCoro::Task<void> late = inbox.refreshDevices();
        QCoro::waitFor(std::move(late));
        QCoro::waitFor(std::move(early));
        QCOMPARE(asked, 2);
        QCOMPARE(inbox.devices().size(), 2);
    }

    // A pass still on its way with the identity that this installation's own reset gave up meets
    // the refusal only after the reset registered anew: the new identity is not taken for a
    // disconnected one, and the pass runs again with it.
    void passAcrossItsOwnResetKeepsTheNewIdentity() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const QString oldToken = tokenOf(f);
        int manifests = 0;
        f.service.latency = [&](const FakeCall& c) {
            if (c.action == u"reset")
                return 100ms;
            if (c.action == u"ostrel_manifest" && ++manifests <= 2)
                return manifests == 1 ? 30ms : 250ms; // the second one asks with the old token
            return 0ms;
        };
        QCoro::Task<void> pass = inbox.syncNow();
        QCoro::Task<void> reset = inbox.resetEverything();
        QCoro::waitFor(std::move(reset));
        QCoro::waitFor(std::move(pass));
        QCOMPARE(f.service.last(QStringLiteral("ostrel_manifest"))->token, tokenOf(f));
        QVERIFY(tokenOf(f) != oldToken);
        QVERIFY(manifests >= 3);
        QVERIFY(!inbox.needsPairing());
        QCOMPARE(inbox.status(), QStringLiteral("Connected · Synced just now"));
        QCOMPARE(inbox.devices().size(), 1);
        QVERIFY(inbox.devices().first().current);
    }

    void deleteEverywhere() {
        SyncFixture f;
        f.registered();
        const OstrelItem a = f.local(QStringLiteral("a"), 1);
        const OstrelItem b = f.local(QStringLiteral("b"), 2);
        Inbox& inbox = f.make();
        QCoro::waitFor(inbox.syncNow());
        QVERIFY(inbox.syncedRevision());

        QCoro::waitFor(inbox.deleteMessage(a.id));
        QVERIFY(!inbox.error());
        QCOMPARE(f.service.last(QStringLiteral("delete"))->data.keys(), QStringList{QStringLiteral("id")});
        QVERIFY(!f.find(a.id));
        QVERIFY(f.find(b.id));
        QVERIFY(!inbox.syncedRevision());
        QVERIFY(!OstrelItems::fromJson(f.storage->get(HistoryStore::historyFile)).isEmpty());
        QCOMPARE(OstrelItems::fromJson(f.storage->get(HistoryStore::historyFile)).size(), 1);

        // An id we do not have is still sent.
        QCoro::waitFor(inbox.syncNow());
        const QUuid unknown = QUuid::createUuid();
        QCoro::waitFor(inbox.deleteMessage(unknown));
        QCOMPARE(f.service.last(QStringLiteral("delete"))->data.value(QStringLiteral("id")).toString(),
                 OstrelJson::uuidString(unknown));
        QVERIFY(!inbox.syncedRevision());

        // Refused: the item stays.
        f.service.intercept = [](const FakeCall&) -> std::optional<FakeAnswer> {
            return FakeAnswer::offline();
        };
        QCoro::waitFor(inbox.deleteMessage(b.id));
        QVERIFY(f.find(b.id));
        QCOMPARE(inbox.errorText(), QStringLiteral("Connection refused"));
    }

    void disconnectAnotherAndOneself() {
        SyncFixture f;
        Inbox& inbox = f.registered();
        const int line = f.service.devices.first().line;
        otherDevice(f, QStringLiteral("Pad"), line);
        QCoro::waitFor(inbox.refreshDevices());
        const QByteArray connection = f.storage->get(HistoryStore::connectionFile);

        OstrelDevice pad;
        OstrelDevice self;
        for (const OstrelDevice& d : inbox.devices())
            (d.current ? self : pad) = d;
        QCoro::waitFor(inbox.disconnect(pad));
        QVERIFY(!inbox.error());
        QCOMPARE(inbox.devices().size(), 1);
        QCOMPARE(f.storage->get(HistoryStore::connectionFile), connection);

        f.local(QStringLiteral("kept until we leave"), 1);
        QCoro::waitFor(inbox.syncNow());
        QCOMPARE(inbox.entries().size(), 1);
        QCoro::waitFor(inbox.disconnect(self));
        QVERIFY(!inbox.error());
        QVERIFY(inbox.entries().isEmpty());
        // The refresh afterwards registered a new identity, alone on a line of its own.
        QVERIFY(f.storage->get(HistoryStore::connectionFile) != connection);
        QCOMPARE(inbox.devices().size(), 1);
        QVERIFY(inbox.devices().first().current);
        QVERIFY(inbox.devices().first().id != self.id);
    }

    void clearAndReset() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        f.local(QStringLiteral("x"), 1);
        Inbox& inbox = f.make();
        QCoro::waitFor(inbox.syncNow());
        QCOMPARE(inbox.entries().size(), 1);

        QCoro::waitFor(inbox.clearSharedHistory());
        QVERIFY(inbox.entries().isEmpty()); // emptied by the pass: the generation moved on
        QCOMPARE(inbox.generation(), 1);
        QCOMPARE(inbox.status(), QStringLiteral("Connected · Synced just now"));

        const QString pad = otherDevice(f, QStringLiteral("Pad"), 0);
        const QString oldToken = tokenOf(f);
        QCoro::waitFor(inbox.resetEverything());
        QVERIFY(!inbox.error());
        QVERIFY(tokenOf(f) != oldToken);
        QCOMPARE(tokenOf(f).size(), 64);
        QVERIFY(!f.service.devices.contains(pad)); // the others must pair again
        QCOMPARE(f.service.calls.last().action, QStringLiteral("devices"));
        QCOMPARE(inbox.devices().size(), 1);
    }

    void startFreshOnAnEmptyFolder() {
        SyncFixture f;
        f.storage->put(HistoryStore::syncControlFile, OstrelSyncPreference{false, true}.toJson());
        Inbox& inbox = f.make();
        QVERIFY(!inbox.syncEnabled());
        inbox.startFreshLocalDevice();
        QVERIFY(inbox.syncEnabled());
        QVERIFY(!inbox.syncControlPending());
        const auto stored = OstrelSyncPreference::fromJson(f.storage->get(HistoryStore::syncControlFile));
        QVERIFY(stored.enabled);
        QVERIFY(!stored.pending);
        inbox.waitForWrites();
        QCOMPARE(f.storage->get(HistoryStore::historyFile), QByteArray("[]"));
    }

    // Local files that cannot be written or removed (a folder where a file belongs stops even root):
    // the operation reports the file error and stops there.
    void localFileFailures() {
        {
            SyncFixture f;
            Inbox& inbox = f.registered();
            f.service.codes.insert(QStringLiteral("C1"), f.service.devices.first().line);
            QDir().mkpath(f.storage->path(HistoryStore::generationFile) + QStringLiteral("/x"));
            QCoro::waitFor(inbox.joinDevice(QStringLiteral("C1")));
            QVERIFY(inbox.error());
            QVERIFY(inbox.errorText().contains(HistoryStore::generationFile));
            QVERIFY(inbox.entries().isEmpty()); // emptied in memory before the write
            QCOMPARE(f.service.count(QStringLiteral("ostrel_manifest")), 0); // stopped: no pass
        }
        {
            SyncFixture f;
            Inbox& inbox = f.registered();
            f.local(QStringLiteral("kept"), 1);
            QCoro::waitFor(inbox.syncNow());
            // The generation file is a folder: the fresh start after the reset cannot remove it.
            QDir().mkpath(f.storage->path(HistoryStore::generationFile) + QStringLiteral("/x"));
            QCoro::waitFor(inbox.resetEverything());
            QCOMPARE(f.service.count(QStringLiteral("reset")), 1);
            QVERIFY(inbox.errorText().contains(HistoryStore::generationFile));
            // The files before it in the order are gone, the history was not reached, no pass ran.
            QVERIFY(!f.storage->has(HistoryStore::connectionFile));
            QVERIFY(!f.storage->has(HistoryStore::registrationFile));
            QCOMPARE(inbox.entries().size(), 1);
            QCOMPARE(f.service.count(QStringLiteral("create")), 1);
        }
    }

    // Every operation, with the service unreachable or refusing: the description lands in `error`,
    // and the operation stops where it failed.
    void failureRows_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("failOn");
        QTest::addColumn<int>("status"); // 0: transport failure
        QTest::addColumn<QString>("error");
        const QString refused = QStringLiteral("Connection refused");
        const QString startFailed =
            QStringLiteral("Could not start Ostrel. Check your connection and try again.");
        // clang-format off
        QTest::newRow("devices offline")        << "devices"    << "devices"    << 0   << refused;
        QTest::newRow("devices, registration")  << "devices"    << "create"     << 503 << startFailed;
        QTest::newRow("invite refused")         << "invite"     << "invite"     << 429 << "Too many codes";
        QTest::newRow("join offline")           << "join"       << "join"       << 0   << refused;
        QTest::newRow("join, registration")     << "join"       << "create"     << 0   << refused;
        QTest::newRow("delete refused")         << "delete"     << "delete"     << 403 << "Not yours";
        QTest::newRow("disconnect refused")     << "disconnect" << "disconnect" << 404 << "No such device";
        QTest::newRow("clear offline")          << "clear"      << "clear"      << 0   << refused;
        QTest::newRow("reset refused")          << "reset"      << "reset"      << 500 << "Internal error";
        QTest::newRow("devices after a reset")  << "reset"      << "devices"    << 0   << refused;
        // clang-format on
    }

    void failureRows() {
        QFETCH(QString, operation);
        QFETCH(QString, failOn);
        QFETCH(int, status);
        QFETCH(QString, error);
        SyncFixture f;
        if (failOn != u"create")
            f.registered();
        const OstrelItem mine = f.local(QStringLiteral("mine"), 1);
        Inbox& inbox = f.make();
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action != failOn)
                return std::nullopt;
            return status ? FakeAnswer::message(status, error) : FakeAnswer::offline();
        };
        const QByteArray connection = f.storage->get(HistoryStore::connectionFile);
        if (operation == u"devices")
            QCoro::waitFor(inbox.refreshDevices());
        else if (operation == u"invite")
            QCoro::waitFor(inbox.createPairCode());
        else if (operation == u"join")
            QCoro::waitFor(inbox.joinDevice(QStringLiteral("CODE")));
        else if (operation == u"delete")
            QCoro::waitFor(inbox.deleteMessage(mine.id));
        else if (operation == u"disconnect")
            QCoro::waitFor(inbox.disconnect(OstrelDevice{QUuid::createUuid(), QStringLiteral("Pad"), false}));
        else if (operation == u"clear")
            QCoro::waitFor(inbox.clearSharedHistory());
        else
            QCoro::waitFor(inbox.resetEverything());
        QCOMPARE(inbox.errorText(), error);
        QVERIFY(!inbox.syncing());
        if (failOn == operation) {
            // Stopped at the refusal: nothing local changed and no pass ran.
            QVERIFY(f.find(mine.id));
            QCOMPARE(f.storage->get(HistoryStore::connectionFile), connection);
            QCOMPARE(f.service.count(QStringLiteral("ostrel_manifest")), 0);
        }
        QCOMPARE(inbox.pairingCode(), QString());
        QVERIFY(inbox.devices().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDevices)
#include "tst_devices.moc"
