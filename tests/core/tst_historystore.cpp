// The storage folder's names and the read-only path: the new id comes from save itself, pending
// names are recognised only in the form the store writes, and a reader that never writes finds
// the history as stored without creating, locking or setting anything aside.

#include "core/error.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "testsupport.h"

#include <QTest>

namespace {
Transport offline() {
    return [](HttpRequest) -> QCoro::Task<HttpReply> {
        throw OstrelError(QStringLiteral("QNetworkReply"), 99, QStringLiteral("The network is unreachable."));
        co_return HttpReply{};
    };
}

const QUuid sampleId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT
private Q_SLOTS:

    void pendingNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isPending");
        const QString upper = OstrelJson::uuidString(sampleId);
        QTest::newRow("as written") << HistoryStore::pendingFile(sampleId) << true;
        QTest::newRow("lower-case id") << QStringLiteral("pending-%1.json").arg(upper.toLower()) << false;
        QTest::newRow("braced id") << QStringLiteral("pending-{%1}.json").arg(upper) << false;
        QTest::newRow("not an id") << QStringLiteral("pending-note.txt") << false;
        QTest::newRow("no id") << QStringLiteral("pending-.json") << false;
        QTest::newRow("a receipt") << HistoryStore::receiptFile(sampleId) << false;
        QTest::newRow("a writer's temporary")
            << QStringLiteral(".pending-%1.json.Ab12Cd").arg(upper) << false;
        QTest::newRow("trailing text") << QStringLiteral("pending-%1.json~").arg(upper) << false;
        QTest::newRow("the history") << HistoryStore::historyFile << false;
    }
    void pendingNames() {
        QFETCH(QString, name);
        QFETCH(bool, isPending);
        const std::optional<QUuid> id = HistoryStore::pendingId(name);
        QCOMPARE(id.has_value(), isPending);
        if (isPending)
            QCOMPARE(*id, sampleId);
    }

    void saveReturnsTheMergedItemsId() {
        TempStorage storage;
        Inbox inbox(storage.settings, false, offline());
        const std::optional<QUuid> id = inbox.saveItem(QStringLiteral("hello"), std::nullopt, std::nullopt);
        QVERIFY(id);
        QCOMPARE(inbox.entries().size(), 1);
        QCOMPARE(inbox.entries().first().id, *id);
        QVERIFY(HistoryStore(storage.folder()).pendingFiles().isEmpty());
    }

    // A stray file stops the merge: the item stays in its own file, under the id save returned.
    void saveReturnsTheIdOfAnUnmergedItem() {
        TempStorage storage;
        storage.put(QStringLiteral("pending-note.txt"), "not an item");
        Inbox inbox(storage.settings, false, offline());
        const std::optional<QUuid> id = inbox.saveItem(QStringLiteral("hello"), std::nullopt, std::nullopt);
        QVERIFY(id);
        inbox.waitForWrites();
        // Directory order decides whether the stray file stopped the merge before or after the item.
        const bool merged = std::any_of(inbox.entries().cbegin(), inbox.entries().cend(),
                                        [&](const OstrelItem& item) { return item.id == *id; });
        if (merged)
            QVERIFY(!storage.has(HistoryStore::pendingFile(*id)));
        else
            QCOMPARE(OstrelItem::fromJson(storage.get(HistoryStore::pendingFile(*id))).id, *id);
    }

    void saveReturnsNoIdWhenNothingWasSaved() {
        TempStorage storage;
        Inbox inbox(storage.settings, false, offline());
        QVERIFY(!inbox.saveItem(QStringLiteral(" \n"), std::nullopt, std::nullopt));
        QVERIFY(!QFileInfo::exists(storage.folder()));
    }

    void readOnlyPathCreatesNothing() {
        TempStorage storage;
        QVERIFY(HistoryStore::readHistory(storage.folder()).isEmpty());
        QVERIFY(!QFileInfo::exists(storage.folder()));
    }

    // The writer holds the folder's lock; a reader still gets the history as stored.
    void readOnlyPathReadsBesideAWriter() {
        TempStorage storage;
        const OstrelItem a = makeItem(QStringLiteral("a"), 2);
        const OstrelItem b = makeItem(QStringLiteral("b"), 1);
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({a, b}));
        storage.put(HistoryStore::pendingFile(sampleId), makeItem(QStringLiteral("pending"), 3).toJson());
        FolderLock writer(storage.folder());
        QCOMPARE(HistoryStore::readHistory(storage.folder()), (QList<OstrelItem>{a, b}));
        QVERIFY(storage.has(HistoryStore::pendingFile(sampleId))); // merging is the writer's job
    }

    void readOnlyPathLeavesAnUnreadableHistoryAlone() {
        TempStorage storage;
        storage.put(HistoryStore::historyFile, "[{]");
        const QStringList before = OstrelFiles::list(storage.folder());
        try {
            HistoryStore::readHistory(storage.folder());
            QFAIL("an unreadable history was read");
        } catch (const OstrelError& e) {
            QCOMPARE(e.domain, OstrelError::fileDomain);
            QCOMPARE(e.code, int(OstrelError::decodingFailed));
        }
        QCOMPARE(OstrelFiles::list(storage.folder()), before);
        QCOMPARE(storage.get(HistoryStore::historyFile), QByteArray("[{]"));
    }
};

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
