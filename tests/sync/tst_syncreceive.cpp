// The sync pass receiving from the in-memory service: what other devices sent, arrivals, removals
// and what is held back.

#include "core/badge.h"
#include "syncpass.h"

#include <QSignalSpy>

class TestSyncReceive : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
};

QTEST_GUILESS_MAIN(TestSyncReceive)
#include "tst_syncreceive.moc"
