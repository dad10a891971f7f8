// The history decoded on a thread of its own (Inbox::HistoryLoad::inBackground, as the application
// makes its model): the constructor returns before the items are in; what is saved meanwhile goes in
// with them; nothing replaces inbox.json and nothing talks to the line before they are in.

#include "core/error.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "core/models/historymodel.h"
#include "offlinetransport.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
constexpr auto background = Inbox::HistoryLoad::inBackground;

// A history of a few megabytes: pictures that take the thread a moment to decode, oldest last.
QList<OstrelItem> storedHistory(int count = 40) {
    QList<OstrelItem> items;
    for (int i = 0; i < count; ++i) {
        OstrelItem item = makeItem(u"stored %1"_s.arg(i), 1000.0 + (count - i));
        item.image = QByteArray(50'000, char('a' + i % 26));
        items << item;
    }
    return items;
}

QList<QUuid> ids(const QList<OstrelItem>& items) {
    QList<QUuid> out;
    for (const OstrelItem& item : items)
        out << item.id;
    return out;
}

// Turns the event loop until the history is in; `error` gets the error line as the load left it
// (before the passes that waited for the load run).
void waitForLoad(Inbox& inbox, QString* error = nullptr) {
    if (!inbox.loading())
        return;
    const QMetaObject::Connection noted = QObject::connect(&inbox, &Inbox::loadingChanged, [&] {
        if (error)
            *error = inbox.errorText();
    });
    QSignalSpy loaded(&inbox, &Inbox::loadingChanged);
    QVERIFY(loaded.wait(20000));
    QObject::disconnect(noted);
    QVERIFY(!inbox.loading());
}

// A line that cannot be reached, noting for each request whether the inbox was still loading.
struct WatchedLine {
    Inbox* inbox = nullptr;
    QList<bool> requestsWhileLoading;
    Transport transport() {
        return [this](HttpRequest) -> QCoro::Task<HttpReply> {
            requestsWhileLoading << (inbox && inbox->loading());
            throw OstrelError(u"QNetworkReply"_s, 99, u"The network is unreachable."_s);
            co_return HttpReply{};
        };
    }
};

// Settings naming a service, so that passes and device changes go as far as the line.
OstrelSettings withService(OstrelSettings settings) {
    settings.serviceURL = u"https://line.example.test"_s;
    settings.serviceDomain = u"example.test"_s;
    settings.publishableKey = u"sb_publishable_test0000000000000000000000000000"_s;
    return settings;
}
} // namespace

class TestInboxLoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theItemsComeInAfterTheConstructorReturns() {
        TempStorage storage;
        const QList<OstrelItem> stored = storedHistory();
        storage.put(HistoryStore::historyFile, OstrelItems::toJson(stored));
        const QByteArray bytes = storage.get(HistoryStore::historyFile);

        Inbox inbox(storage.settings, false, offlineTransport(), background);
        HistoryModel model(inbox);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(inbox.loading());
        QVERIFY(inbox.entries().isEmpty());
        QCOMPARE(model.rowCount(), 0);

        QSignalSpy changed(&inbox, &Inbox::entriesChanged);
        waitForLoad(inbox);
        QCOMPARE(ids(inbox.entries()), ids(stored));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model.rowCount(), stored.size());
        QCOMPARE(model.item(0).id, stored.first().id);
        QVERIFY(!inbox.error());
        inbox.waitForWrites();
        QCOMPARE(storage.get(HistoryStore::historyFile), bytes); // loading writes nothing
    }

    // Quick Sends made while the history loads: in memory at once, durable in their pending files,
    // and in inbox.json with the loaded items once they are in.
    void savesWhileLoadingLandWithTheHistory_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("pendingAtLaunch"); // an item a killed run left in its pending file
        QTest::newRow("no history yet") << 0 << false;
        QTest::newRow("a history") << 40 << false;
        QTest::newRow("a history and a pending item") << 40 << true;
    }
    void savesWhileLoadingLandWithTheHistory() {
        QFETCH(int, stored);
        QFETCH(bool, pendingAtLaunch);
        TempStorage storage;
        QList<OstrelItem> expected = storedHistory(stored);
        if (stored > 0)
            storage.put(HistoryStore::historyFile, OstrelItems::toJson(expected));
        if (pendingAtLaunch) {
            const OstrelItem left = makeItem(u"left pending"_s, 5000);
            storage.put(HistoryStore::pendingFile(left.id), left.toJson());
            expected << left;
        }

        Inbox inbox(storage.settings, false, offlineTransport(), background);
        QSignalSpy durable(&inbox, &Inbox::itemStored);
        const auto first = inbox.saveItem(u"sent while loading"_s, std::nullopt, std::nullopt);
        const auto second = inbox.saveItem(u"and another"_s, std::nullopt, std::nullopt);
        QVERIFY(first && second);
        QVERIFY(inbox.loading());
        QVERIFY(!inbox.error());
        const QList<OstrelItem> savedMeanwhile = inbox.entries();
        QCOMPARE(ids(savedMeanwhile), (QList<QUuid>{*second, *first}));

        QString errorAtLoad = u"unset"_s;
        waitForLoad(inbox, &errorAtLoad);
        QCOMPARE(errorAtLoad, QString());
        // Newest first: the two just saved, then the older ones.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const OstrelItem& a, const OstrelItem& b) { return a.created > b.created; });
        expected = savedMeanwhile + expected;
        QCOMPARE(ids(inbox.entries()), ids(expected));

        inbox.waitForWrites();
        QCOMPARE(durable.size(), 2);
        QCOMPARE(ids(HistoryStore::readHistory(storage.folder())), ids(expected));
        QVERIFY(HistoryStore(storage.folder()).pendingFiles().isEmpty());
    }

    // The one danger of the load: memory, still without the file's items, written over the file.
    // Nothing writes the history, re-reads it or asks the line anything before the items are in;
    // waiters go on in the order they came, and see the items.
    void nothingReplacesTheFileOrAsksTheLineWhileItLoads() {
        TempStorage storage;
        const QList<OstrelItem> stored = storedHistory();
        storage.put(HistoryStore::historyFile, OstrelItems::toJson(stored));
        const QByteArray bytes = storage.get(HistoryStore::historyFile);
        WatchedLine line;
        Inbox inbox(withService(storage.settings), false, line.transport(), background);
        line.inbox = &inbox;

        QVERIFY_THROWS_EXCEPTION(OstrelError, inbox.persist());
        inbox.reload();
        QVERIFY(inbox.loading());
        QVERIFY(inbox.entries().isEmpty());

        QList<int> order;
        QList<qsizetype> seen;
        const auto waiter = [&](int n) -> QCoro::Task<void> {
            co_await inbox.loaded();
            order << n;
            seen << inbox.entries().size();
        };
        QCoro::Task<void> waiters[] = {waiter(1), waiter(2), waiter(3)};
        QCoro::Task<void> changes[] = {inbox.syncNow(), inbox.deleteMessage(stored.first().id),
                                       inbox.clearSharedHistory(), inbox.resetEverything(),
                                       inbox.joinDevice(u"123456"_s)};
        QVERIFY(order.isEmpty());

        waitForLoad(inbox);
        QCOMPARE(order, (QList<int>{1, 2, 3}));
        QCOMPARE(seen, (QList<qsizetype>(3, stored.size())));
        for (const QCoro::Task<void>& w : waiters)
            QVERIFY(w.isReady());
        for (QCoro::Task<void>& change : changes)
            QCoro::waitFor(change);
        QVERIFY(!line.requestsWhileLoading.isEmpty()); // they did ask, once the items were in
        QVERIFY(!line.requestsWhileLoading.contains(true));
        QCOMPARE(ids(inbox.entries()), ids(stored)); // the line was unreachable: nothing changed
        inbox.waitForWrites();
        QCOMPARE(storage.get(HistoryStore::historyFile), bytes);
    }

    void theAutomaticLoopsFirstPassFollowsTheLoad() {
        TempStorage storage;
        storage.put(HistoryStore::historyFile, OstrelItems::toJson(storedHistory()));
        WatchedLine line;
        auto owned =
            std::make_unique<Inbox>(withService(storage.settings), true, line.transport(), background);
        Inbox& inbox = *owned;
        inbox.setSyncPeriod(std::chrono::milliseconds(20));
        line.inbox = &inbox;
        QList<bool> syncingWhileLoading;
        connect(&inbox, &Inbox::syncingChanged, this, [&] { syncingWhileLoading << inbox.loading(); });
        waitForLoad(inbox);
        QTRY_VERIFY(!line.requestsWhileLoading.isEmpty());
        QVERIFY(!line.requestsWhileLoading.contains(true));
        QVERIFY(!syncingWhileLoading.isEmpty());
        QVERIFY(!syncingWhileLoading.contains(true));
        // The loop ends at its next turn once the inbox is gone (a loop left asleep is a leak).
        line.inbox = nullptr;
        owned.reset();
        QTest::qWait(100);
    }

    // An unreadable history read on the thread behaves as one read at once: reported once the
    // thread is done, never replaced, set aside before the first write; a save made meanwhile waits
    // in its pending file.
    void anUnreadableHistoryIsSetAsideAsBefore_data() {
        QTest::addColumn<QByteArray>("corrupt");
        QTest::newRow("not JSON") << QByteArray("[{]");
        QTest::newRow("not an item") << QByteArray(R"([{"id":"not a uuid"}])");
    }
    void anUnreadableHistoryIsSetAsideAsBefore() {
        QFETCH(QByteArray, corrupt);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, corrupt);
        Inbox inbox(storage.settings, false, offlineTransport(), background);
        QVERIFY(!inbox.error());
        QVERIFY(inbox.save(u"typed while loading"_s, std::nullopt, std::nullopt));

        // The save's pass, which waited for the load, then puts its own line there (no service is set
        // up), as it does after a history that failed to load at once.
        QString errorAtLoad;
        waitForLoad(inbox, &errorAtLoad);
        QVERIFY2(errorAtLoad.startsWith(u"Local inbox needs attention: "_s), qPrintable(errorAtLoad));
        QVERIFY(inbox.entries().isEmpty());
        inbox.waitForWrites();
        QCOMPARE(storage.get(HistoryStore::historyFile), corrupt);
        QCOMPARE(HistoryStore(storage.folder()).pendingFiles().size(), 1);

        QSignalSpy setAside(&inbox, &Inbox::historySetAside);
        inbox.persist();
        QCOMPARE(setAside.size(), 1);
        QCOMPARE(storage.get(inbox.setAsideFile()), corrupt);
        inbox.reload();
        QCOMPARE(inbox.entries().size(), 1);
        QCOMPARE(inbox.entries().first().text, u"typed while loading"_s);
        inbox.waitForWrites();
        QVERIFY(HistoryStore(storage.folder()).pendingFiles().isEmpty());
        QCOMPARE(HistoryStore::readHistory(storage.folder()).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestInboxLoad)
#include "tst_inboxload.moc"
