// One item must not stop a device's syncing: an upload the service refuses for good is set aside
// (kept here, offered again later) while the other uploads and the receiving go on; a history
// cleared during the uploads starts the pass over; an arriving item this device cannot read is
// skipped and reported once.

#include "core/heldback.h"
#include "core/historystore.h"
#include "synctest.h"

namespace {
// The tests compare these statuses in full, so any change to their wording or to the middle dot
// fails them.
const QString sSynced = QStringLiteral("Connected · Synced just now");
const QString sOffline = QStringLiteral("Offline · Saved items will retry");
// These are the action names the fake service records with each call. They are matched as they
// stand and need not equal the last part of the request's URL, as fetchGoesThroughTheItemsFunction
// shows.
const QString putAction = QStringLiteral("ostrel_put");
const QString fetchAction = QStringLiteral("ostrel_fetch_item");
const QString manifestAction = QStringLiteral("ostrel_manifest");

// Reads the id from the item an upload carries. A call without p_item gives an empty string,
// because Qt turns a missing value into an empty object.
QString itemId(const FakeCall& c) {
    return c.data.value(QStringLiteral("p_item")).toObject().value(QStringLiteral("id")).toString();
}

// Lists the uploads in the order they were sent, refused ones included. An item sent twice appears
// twice, which lets a test see both order and retries.
QList<QUuid> putIds(const FakeService& s) {
    QList<QUuid> out;
    for (const FakeCall& c : s.calls)
        if (c.action == putAction)
            out << QUuid::fromString(itemId(c));
    return out;
}

// Puts an item on the service only. It reaches this device's history when a later pass fetches it.
QUuid remoteItem(SyncFixture& f, const QString& text, double created) {
    const QUuid id = QUuid::createUuid();
    f.service.addItem(FakeService::itemJson(id, text, created, QStringLiteral("Pad")));
    return id;
}
} // namespace

// The sync tests share one order: build the fixture, install the intercept, make the inbox, then
// run passes. An intercept that returns nullopt leaves the call to the fake service, so each test
// overrides just the answers it names. The last two tests drive HeldBackItems directly, without a
// service.
class TestHeldBack : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedUploadIsSetAside_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("malformed") << 400 << QStringLiteral("p_item is not an item: text must be a string.");
        QTest::newRow("too large") << 413
                                   << QStringLiteral("This item is larger than 48 MB and cannot be shared.");
        // The status alone does not decide this case: passingFailureStillEndsThePass also answers
        // 500, with another message, and there the pass must end.
        QTest::newRow("over the time limit")
            << 500 << QStringLiteral("canceling statement due to statement timeout");
    }
    void refusedUploadIsSetAside() {
        QFETCH(int, status);
        QFETCH(QString, reason);
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        // Uploads go newest first, here 300, 200, 100. The refused item therefore sits in the
        // middle, and the upload of the oldest proves that the pass went on after the refusal.
        const OstrelItem oldest = f.local(QStringLiteral("1"), 100);
        const OstrelItem refused = f.local(QStringLiteral("2"), 200);
        const OstrelItem newest = f.local(QStringLiteral("3"), 300);
        const QUuid arriving = remoteItem(f, QStringLiteral("from the pad"), 150);
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // Ids are compared as text, so the expected one must go through uuidString to have the
            // same spelling as the request.
            if (call.action == putAction && itemId(call) == OstrelJson::uuidString(refused.id))
                return FakeAnswer::message(status, reason);
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        f.pass();
        // The other uploads and the receiving went on.
        QCOMPARE(putIds(f.service), (QList<QUuid>{newest.id, refused.id, oldest.id}));
        QVERIFY(f.find(newest.id)->uploaded);
        QVERIFY(f.find(oldest.id)->uploaded);
        QVERIFY(f.find(arriving));
        // A refusal for good leaves the status at synced; only the error text tells the user about
        // the item.
        QCOMPARE(inbox.status(), sSynced);
        QCOMPARE(inbox.errorText(),
                 QStringLiteral("An item was not shared and stays on this device: ") + reason);
        // Kept here, unsent, on disk too.
        QVERIFY(!f.find(refused.id)->uploaded);
        // Decodes the stored history file instead of asking the inbox, so the unsent mark is
        // proved to be saved and not just held in memory.
        bool onDisk = false;
        for (const OstrelItem& item : OstrelItems::fromJson(f.storage->get(HistoryStore::historyFile)))
            onDisk |= item.id == refused.id && !item.uploaded && item.text == u"2";
        QVERIFY(onDisk);

        // The next pass does not send it again during its pause, and still says why it waits.
        f.pass();
        // Still the three uploads of the first pass: two items are marked uploaded and the refused
        // one is waiting.
        QCOMPARE(f.service.count(putAction), 3);
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(inbox.errorText().endsWith(reason));

        // Once the item is gone from the history, so is the line.
        QCoro::waitFor(inbox.deleteMessage(refused.id));
        // waitFor has blocked until the deletion finished, so this pass already works on a history
        // without the item.
        f.pass();
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(!inbox.error());
    }

    // Passing failures still end the pass at the first failed upload: only refusals for good are set
    // aside.
    void passingFailureStillEndsThePass() {
        SyncFixture f;
        f.registered();
        // The newer item is tried first and fails, so the older one must stay untouched. That is
        // why the list of uploads below holds a single id.
        const OstrelItem older = f.local(QStringLiteral("1"), 100);
        const OstrelItem newer = f.local(QStringLiteral("2"), 200);
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            if (call.action == putAction && itemId(call) == OstrelJson::uuidString(newer.id))
                return FakeAnswer::message(500, QStringLiteral("busy"));
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(putIds(f.service), QList<QUuid>{newer.id});
        QCOMPARE(inbox.status(), sOffline);
        QCOMPARE(inbox.errorText(), QStringLiteral("busy"));
        f.pass();
        // A passing failure sets no pause: the second pass starts with the same item again, and
        // the older one still has not been tried.
        QCOMPARE(putIds(f.service), (QList<QUuid>{newer.id, newer.id})); // tried again at once
        QVERIFY(!f.find(older.id)->uploaded);
    }

    // A clear on another device while this one uploads: the pass reads the manifest again, takes the
    // new generation (which empties the history here) and ends well. It does so once: a service that
    // keeps refusing the generation fails the pass as before.
    void clearedHistoryStartsThePassOver() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        f.local(QStringLiteral("mine"), 100);
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // The line changes before the fake looks at the upload, so the request carries a
            // generation that has just become old. Returning nullopt then lets the fake refuse it
            // by its own check.
            if (call.action == putAction) {
                ++f.service.line().generation; // the fake answers 409 to the old generation
                f.service.line().items.clear();
            }
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        f.pass();
        // One manifest read opens the pass and the second follows the refusal. There is just one
        // upload, because taking the new generation emptied the local history before the second
        // round.
        QCOMPARE(f.service.count(manifestAction), 2);
        QCOMPARE(f.service.count(putAction), 1);
        QCOMPARE(inbox.generation(), f.service.line().generation);
        QVERIFY(inbox.entries().isEmpty()); // the clear wins over what was never uploaded
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(!inbox.error());
    }
    void generationRefusedTwiceFailsThePass() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        const OstrelItem mine = f.local(QStringLiteral("mine"), 100);
        const QString cleared =
            QStringLiteral("The shared history was cleared on another device. Sync again.");
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // Here the refusal is unconditional and the line's generation never moves. The second
            // manifest therefore brings no clear, the item is still in the history, and it is sent
            // and refused once more before the pass gives up.
            if (call.action == putAction)
                return FakeAnswer::message(409, cleared);
            return std::nullopt;
        };
        Inbox& inbox = f.make();
        f.pass();
        QCOMPARE(f.service.count(manifestAction), 2);
        QCOMPARE(f.service.count(putAction), 2);
        QCOMPARE(inbox.status(), sOffline);
        QCOMPARE(inbox.errorText(), cleared);
        // A 409 does not set the item aside; it stays in the history as not uploaded.
        QVERIFY(!f.find(mine.id)->uploaded);
        QCOMPARE(f.service.count(fetchAction), 0);
    }

    void unreadableArrivalIsSkippedAndReportedOnce() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        // The unreadable item lies between two good ones, so the test would notice if receiving
        // stopped at it.
        const QUuid before = remoteItem(f, QStringLiteral("before"), 1);
        const QUuid bad = remoteItem(f, QStringLiteral("bad"), 2);
        const QUuid after = remoteItem(f, QStringLiteral("after"), 3);
        f.service.intercept = [&](const FakeCall& call) -> std::optional<FakeAnswer> {
            // A fetch names its item in p_id, whereas an upload carries the whole item in p_item.
            // All calls but the fetch of the bad item go to the fake.
            if (call.action != fetchAction ||
                call.data.value(QStringLiteral("p_id")).toString() != OstrelJson::uuidString(bad))
                return std::nullopt;
            // Starts from a valid item and overwrites its text with a number. The reply is still
            // well-formed JSON, so it is the decoding of the item that fails, not the parsing.
            QJsonObject broken = FakeService::itemJson(bad, QStringLiteral("x"), 2, QStringLiteral("Pad"));
            broken.insert(QStringLiteral("text"), 5);
            return FakeAnswer::json(200, QJsonDocument(QJsonArray{broken}).toJson(QJsonDocument::Compact));
        };
        Inbox& inbox = f.make();
        f.pass();
        QVERIFY(f.find(before));
        QVERIFY(f.find(after));
        QVERIFY(!f.find(bad));
        QCOMPARE(inbox.status(), sSynced);
        // Only the start is fixed here; the failure message prints the whole text.
        QVERIFY2(inbox.errorText().startsWith(
                     QStringLiteral("An item from another device could not be read and was skipped: ")),
                 qPrintable(inbox.errorText()));
        // One fetch for each of the three items, the unreadable one included.
        QCOMPARE(f.service.count(fetchAction), 3);

        // Not fetched again, not reported again.
        f.pass();
        // The bad item is still on the service but missing from the history, so the inbox must
        // remember that it was skipped. Unlike a refused upload, it leaves no error on the next
        // pass.
        QCOMPARE(f.service.count(fetchAction), 3);
        QCOMPARE(inbox.status(), sSynced);
        QVERIFY(!inbox.error());
    }

    void fetchGoesThroughTheItemsFunction() {
        SyncFixture f;
        f.registered();
        f.service.shareLine();
        // Without an item to receive there would be no fetch call for last() to find below.
        remoteItem(f, QStringLiteral("x"), 1);
        f.make();
        f.pass();
        QCOMPARE(f.service.last(fetchAction)->request.url.toString(),
                 QStringLiteral("https://line.example.test/rest/v1/rpc/ostrel_public_items"));
        QCOMPARE(f.service.last(manifestAction)->request.url.toString(),
                 QStringLiteral("https://line.example.test/rest/v1/rpc/ostrel_public"));
    }

    // The time is passed in by hand, so the test steps through the pauses without waiting.
    void refusalPauseDoublesUpToADay() {
        using namespace std::chrono_literals;
        HeldBackItems held;
        const QUuid id = QUuid::createUuid();
        const auto t0 = HeldBackItems::Clock::now();
        QVERIFY(!held.uploadWaits(id, t0));
        std::chrono::minutes expected = HeldBackItems::firstPause;
        auto now = t0;
        for (int i = 0; i < 10; ++i) {
            held.refuse(id, QStringLiteral("no"), now);
            // The end of a pause is exclusive: the item waits one minute before it and may be sent
            // at exactly that moment.
            QVERIFY(held.uploadWaits(id, now + expected - 1min));
            QVERIFY(!held.uploadWaits(id, now + expected));
            // The next refusal comes just as the pause ends. Its end must not reset the doubling:
            // a first pause P is followed by 2P, 4P and so on, up to the longest.
            now += expected;
            // The explicit type converts both arguments to minutes, since std::min needs them to
            // be the same type.
            expected = std::min<std::chrono::minutes>(expected * 2, HeldBackItems::longestPause);
        }
        QCOMPARE(expected, std::chrono::minutes(HeldBackItems::longestPause));
        // A generation conflict is answered by starting the pass over, so it must not count as
        // final.
        QVERIFY(!HeldBackItems::refusedForGood(OstrelError(OstrelError::serviceDomain, 409, {})));
        // The domain matters as well as the code: 400 is final from the service but not from the
        // network layer.
        QVERIFY(!HeldBackItems::refusedForGood(OstrelError(QStringLiteral("QNetworkReply"), 400, {})));
        QVERIFY(HeldBackItems::refusedForGood(OstrelError(OstrelError::serviceDomain, 48, {})));
    }

    void reportCountsWhatStillWaits() {
        HeldBackItems held;
        OstrelItem a = makeItem(QStringLiteral("a"), 1);
        OstrelItem b = makeItem(QStringLiteral("b"), 2);
        held.refuse(a.id, QStringLiteral("first"));
        held.refuse(b.id, QStringLiteral("second"));
        // With several items waiting, the text gives their number but only one reason, here that
        // of a.
        QCOMPARE(held.report({a, b}),
                 QStringLiteral("2 items were not shared and stay on this device: first"));
        // An uploaded item no longer counts, even though its refusal was recorded, so the text
        // returns to the singular.
        b.uploaded = true;
        QCOMPARE(held.report({a, b}),
                 QStringLiteral("An item was not shared and stays on this device: first"));
        // report() also changes state: it drops refusals whose items are not in the list it is
        // given. The order of these two checks therefore matters, as the empty list makes it
        // forget a.
        QCOMPARE(held.report({}), std::nullopt);
        QCOMPARE(held.report({a}), std::nullopt); // forgotten once it had left the history
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include must stay,
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHeldBack)
#include "tst_heldback.moc"
