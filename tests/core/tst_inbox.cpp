/*
 * Runs the inbox against a temporary folder and compares what it holds in memory, what its error
 * line says and what lands on disk. An item is written to a pending file of its own first and then
 * merged into the history; the pending file goes only once the history holding the item is
 * written. History writes finish behind the caller, so a test calls waitForWrites before it reads
 * their result, while entries() shows the new state at once. Files are put in place before an
 * Inbox is built, because its constructor already loads and merges.
 */
#include "core/error.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {
// No network in these tests: every request fails at once, as with the cable pulled.
Transport offline() {
    // The co_return after the throw is never reached but makes the lambda a coroutine: the error
    // is kept in the task and rises where that is awaited, not at the call.
    return [](HttpRequest) -> QCoro::Task<HttpReply> {
        throw OstrelError(QStringLiteral("QNetworkReply"), 99, QStringLiteral("The network is unreachable."));
        co_return HttpReply{};
    };
}

QString pendingName(const OstrelItem& item) {
    return HistoryStore::pendingFile(item.id);
}

QStringList texts(const QList<OstrelItem>& items) {
    QStringList out;
    for (const auto& i : items)
        out << i.text;
    return out;
}

QStringList pendingFiles(const TempStorage& storage) {
    return HistoryStore(storage.folder()).pendingFiles();
}
} // namespace

// The tests declare their storage before their inbox; locals die in reverse order, so the inbox,
// with any write still queued, goes before the storage does.
class TestInbox : public QObject {
    Q_OBJECT
private Q_SLOTS:

    void freshInstallation() {
        TempStorage storage;
        Inbox inbox(storage.settings, false, offline());
        QVERIFY(inbox.entries().isEmpty());
        QVERIFY(!inbox.error());
        QCOMPARE(inbox.status(), QStringLiteral("Saved locally · Cloud not connected"));
        QVERIFY(inbox.syncEnabled());
        QVERIFY(!inbox.syncControlPending());
        QCOMPARE(inbox.generation(), 0);
        QVERIFY(!QFileInfo::exists(storage.folder())); // loading creates nothing
    }

    void keepsStoredOrderUntilPersistSortsStably() {
        TempStorage storage;
        const OstrelItem old = makeItem(QStringLiteral("old"), 10);
        const OstrelItem tieA = makeItem(QStringLiteral("tieA"), 20);
        const OstrelItem tieB = makeItem(QStringLiteral("tieB"), 20);
        const OstrelItem newest = makeItem(QStringLiteral("newest"), 30);
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({old, tieA, newest, tieB}));

        Inbox inbox(storage.settings, false, offline());
        // Loading keeps the file's order 10, 20, 30, 20 as it stands; persist then sorts, newest
        // first. The two items dated 20 are equal, so tieA stays ahead of tieB because it came
        // first.
        QCOMPARE(texts(inbox.entries()), (QStringList{u"old"_qs, u"tieA"_qs, u"newest"_qs, u"tieB"_qs}));
        inbox.persist();
        QCOMPARE(texts(inbox.entries()), (QStringList{u"newest"_qs, u"tieA"_qs, u"tieB"_qs, u"old"_qs}));
        inbox.waitForWrites();
        QCOMPARE(OstrelItems::fromJson(storage.get(HistoryStore::historyFile)), inbox.entries());
    }

    void mergesPendingFiles() {
        TempStorage storage;
        const OstrelItem stored = makeItem(QStringLiteral("stored"), 5);
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({stored}));
        QList<OstrelItem> pending;
        for (int i = 0; i < 3; ++i) {
            pending << makeItem(QStringLiteral("p%1").arg(i), 100 - i * 40); // 100, 60, 20
            storage.put(pendingName(pending.last()), pending.last().toJson());
        }
        Inbox inbox(storage.settings, false, offline());
        QVERIFY(!inbox.error());
        // Merging sorts as persist does, so the item dated 5 ends last, behind 100, 60 and 20.
        // Memory is right as soon as the constructor returns; the pending files go only after the
        // history is written, hence the wait below.
        QCOMPARE(texts(inbox.entries()), (QStringList{u"p0"_qs, u"p1"_qs, u"p2"_qs, u"stored"_qs}));
        inbox.waitForWrites();
        QVERIFY(pendingFiles(storage).isEmpty());
        QCOMPARE(OstrelItems::fromJson(storage.get(HistoryStore::historyFile)), inbox.entries());
    }

    void duplicatePendingFileIsDropped() {
        TempStorage storage;
        OstrelItem stored = makeItem(QStringLiteral("known"), 5);
        stored.uploaded = true;
        stored.receivedBy = {QStringLiteral("Pixel")};
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({stored}));
        // Same id, different state. The copy's text differs and its upload marks are cleared, so a
        // merge that let the pending file win would show in the whole-item comparison below.
        OstrelItem stale = stored;
        stale.uploaded = false;
        stale.receivedBy.clear();
        stale.text = QStringLiteral("pending copy");
        storage.put(pendingName(stale), stale.toJson());

        Inbox inbox(storage.settings, false, offline());
        QCOMPARE(inbox.entries(), QList<OstrelItem>{stored});
        inbox.waitForWrites();
        QVERIFY(!storage.has(pendingName(stale)));
    }

    void badPendingFileStaysAndIsReportedEveryTime() {
        TempStorage storage;
        // The name matches a pending file but the content is no item. It is neither merged nor
        // deleted, so each new load finds it again and must give the same error line.
        storage.put(QStringLiteral("pending-note.txt"), "remember the milk");
        Inbox inbox(storage.settings, false, offline());
        QVERIFY(inbox.error());
        QVERIFY(inbox.error()->startsWith(QStringLiteral("Local inbox needs attention: ")));
        QVERIFY(storage.has(QStringLiteral("pending-note.txt")));
        for (int i = 0; i < 2; ++i) {
            Inbox again(storage.settings, false, offline());
            QCOMPARE(again.error(), inbox.error());
            again.reload();
            QCOMPARE(again.error(), inbox.error());
        }
        QCOMPARE(storage.get(QStringLiteral("pending-note.txt")), QByteArray("remember the milk"));
    }

    // The history cannot be written during a merge (the file-size limit stands in for a full disk):
    // the error line says so, the item stays in memory and in its pending file, and the next reload
    // with room merges it.
    void failedPersistDuringMergeKeepsThePendingFile() {
        TempStorage storage;
        const OstrelItem stored = makeItem(QStringLiteral("stored"), 5);
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({stored}));
        OstrelItem big = makeItem(QString(4000, u'b'), 9);
        storage.put(pendingName(big), big.toJson());

        // Optional so that the inbox is built under the limit yet outlives it for the reload.
        std::optional<Inbox> inbox;
        {
            FileSizeLimit limit(1000);
            inbox.emplace(storage.settings, false, offline());
            // The write runs on another thread, so it has to be waited for while the limit holds;
            // after the scope it would find room and succeed. The 4,000-character text alone takes
            // the merged history past 1,000 bytes.
            inbox->waitForWrites();
        }

        QVERIFY(inbox->error() &&
                inbox->error()->startsWith(QStringLiteral("Local inbox needs attention: ")));
        QCOMPARE(texts(inbox->entries()).size(), 2);
        QVERIFY(storage.has(pendingName(big)));
        // The failed write left the old history whole, so the pending file is the only copy of the
        // big item on disk.
        QCOMPARE(OstrelItems::fromJson(storage.get(HistoryStore::historyFile)), QList<OstrelItem>{stored});

        inbox->reload();
        QCOMPARE(inbox->entries(), (QList<OstrelItem>{big, stored}));
        inbox->waitForWrites();
        QVERIFY(!storage.has(pendingName(big)));
    }

    // Only the JSON value true has an effect. false leaves an earlier mark alone, and what is not
    // a boolean, 1 included, is ignored without failing persist.
    void receipts_data() {
        QTest::addColumn<bool>("uploadedBefore");
        QTest::addColumn<QByteArray>("receipt");
        QTest::addColumn<bool>("uploadedAfter");
        QTest::newRow("true marks") << false << QByteArray("true") << true;
        QTest::newRow("false leaves") << false << QByteArray("false") << false;
        QTest::newRow("false never clears") << true << QByteArray("false") << true;
        QTest::newRow("garbage is ignored") << false << QByteArray("yes!") << false;
        QTest::newRow("not a boolean") << false << QByteArray("1") << false;
    }
    void receipts() {
        QFETCH(bool, uploadedBefore);
        QFETCH(QByteArray, receipt);
        QFETCH(bool, uploadedAfter);
        TempStorage storage;
        OstrelItem item = makeItem(QStringLiteral("r"), 1);
        item.uploaded = uploadedBefore;
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({item}));
        storage.put(HistoryStore::receiptFile(item.id), receipt);
        Inbox inbox(storage.settings, false, offline());
        QCOMPARE(inbox.entries().first().uploaded, uploadedBefore); // loading alone applies nothing
        // persist reads the receipts before it writes, so the mark shows in memory at once and
        // goes out with the same history write. The receipt file itself stays.
        inbox.persist();
        QCOMPARE(inbox.entries().first().uploaded, uploadedAfter);
        inbox.waitForWrites();
        QCOMPARE(OstrelItems::fromJson(storage.get(HistoryStore::historyFile)).first().uploaded,
                 uploadedAfter);
        QVERIFY(storage.has(HistoryStore::receiptFile(item.id)));
    }

    void storedState_data() {
        QTest::addColumn<QByteArray>("syncControl");
        QTest::addColumn<QByteArray>("generation");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<qint64>("expectedGeneration");
        QTest::newRow("paused, pending") << QByteArray(R"({"enabled":false,"pending":true})")
                                         << QByteArray("3") << false << true << qint64(3);
        // Without the pending key the whole control file is disregarded, so enabled falls back to
        // true in spite of the stored false. The generation is 2^53 + 1, which a double cannot
        // hold (it rounds to 9007199254740992), so it must be read as an integer.
        QTest::newRow("only enabled key")
            << QByteArray(R"({"enabled":false})") << QByteArray("9007199254740993") << true << false
            << qint64(9007199254740993LL);
        QTest::newRow("unreadable files")
            << QByteArray("{oops") << QByteArray("\"three\"") << true << false << qint64(0);
        // 2.5 is not cut down to 2 but gives 0, as an unreadable generation does. The control file
        // beside it is still honoured: each file is judged on its own.
        QTest::newRow("fraction is no generation") << QByteArray(R"({"enabled":true,"pending":true})")
                                                   << QByteArray("2.5") << true << true << qint64(0);
    }
    void storedState() {
        QFETCH(QByteArray, syncControl);
        QFETCH(QByteArray, generation);
        TempStorage storage;
        storage.put(HistoryStore::syncControlFile, syncControl);
        storage.put(HistoryStore::generationFile, generation);
        Inbox inbox(storage.settings, false, offline());
        QTEST(inbox.syncEnabled(), "enabled");
        QTEST(inbox.syncControlPending(), "pending");
        QTEST(inbox.generation(), "expectedGeneration");
        QVERIFY(!inbox.error());
    }

    void persistSyncPreferenceWritesBothKeys() {
        TempStorage storage;
        storage.put(HistoryStore::syncControlFile, R"({"pending":true,"enabled":false})");
        Inbox inbox(storage.settings, false, offline());
        // This write is done when the call returns, unlike the history's: the file is read without
        // waitForWrites. The keys come out in alphabetical order, though they were stored the
        // other way round.
        inbox.persistSyncPreference();
        QCOMPARE(storage.get(HistoryStore::syncControlFile),
                 QByteArray(R"({"enabled":false,"pending":true})"));
    }

    // An unreadable history is never overwritten with what memory holds: it is kept under a new
    // name, the error says so, and items saved meanwhile are not lost.
    void unreadableHistoryIsSetAsideNotReplaced() {
        TempStorage storage;
        // Well-formed JSON whose id cannot be parsed: one bad item makes the whole history count
        // as unreadable.
        const QByteArray corrupt = R"([{"id":"not a uuid"}])";
        storage.put(HistoryStore::historyFile, corrupt);
        Inbox inbox(storage.settings, false, offline());
        QVERIFY(inbox.error()->startsWith(QStringLiteral("Local inbox needs attention: ")));
        QVERIFY(inbox.entries().isEmpty());

        // The save succeeds on the strength of its pending file alone. Merging now would mean
        // writing a history without the unread items, so the new item waits.
        QVERIFY(inbox.save(QStringLiteral("typed while broken"), std::nullopt, std::nullopt));
        inbox.waitForWrites();
        QCOMPARE(pendingFiles(storage).size(), 1); // kept in its own file: the history did not load
        QCOMPARE(storage.get(HistoryStore::historyFile), corrupt);

        QSignalSpy setAside(&inbox, &Inbox::historySetAside);
        // persist must move the unreadable file away before it writes its own; the move and its
        // signal are done by the time it returns.
        inbox.persist();
        QVERIFY(!inbox.setAsideFile().isEmpty());
        QCOMPARE(setAside.size(), 1);
        QCOMPARE(setAside.first().first().toString(), inbox.setAsideFile());
        QCOMPARE(storage.get(inbox.setAsideFile()), corrupt);
        QVERIFY(inbox.error()->contains(inbox.setAsideFile()));

        inbox.reload();
        QCOMPARE(texts(inbox.entries()), QStringList{u"typed while broken"_qs});
        inbox.waitForWrites();
        QVERIFY(pendingFiles(storage).isEmpty());
        QCOMPARE(storage.get(inbox.setAsideFile()), corrupt); // still there, never deleted
    }

    void unreadableHistoryRemovedMeanwhileIsNotSetAside() {
        TempStorage storage;
        storage.put(HistoryStore::historyFile, "[{]");
        Inbox inbox(storage.settings, false, offline());
        QVERIFY(inbox.error());
        // The inbox still remembers the failed load, but there is no longer a file to keep:
        // persist must neither report one nor fail over its absence.
        QFile::remove(storage.path(HistoryStore::historyFile)); // the user deleted it
        QSignalSpy setAside(&inbox, &Inbox::historySetAside);
        inbox.persist();
        inbox.persist(); // the file now is our own: it stays in place
        inbox.waitForWrites();
        QVERIFY(inbox.setAsideFile().isEmpty());
        QCOMPARE(setAside.size(), 0);
        QCOMPARE(storage.get(HistoryStore::historyFile), QByteArray("[]"));
    }

    void saveStoresTheItem() {
        TempStorage storage;
        storage.settings.deviceLabel = QStringLiteral("Desk");
        Inbox inbox(storage.settings, false, offline());
        inbox.persist();
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QVERIFY(inbox.save(QStringLiteral("  word  "), QByteArray("rtfd"), std::nullopt));
        // Blank text is accepted here because a picture comes with it; without one it is refused,
        // as saveRefuses shows. Text is stored untrimmed.
        QVERIFY(inbox.save(QStringLiteral(" \n "), std::nullopt, png));
        inbox.waitForWrites();
        QCOMPARE(inbox.entries().size(), 2);
        const OstrelItem& newest = inbox.entries().first();
        QCOMPARE(newest.text, QStringLiteral(" \n "));
        QCOMPARE(newest.image, png);
        QCOMPARE(newest.device, QStringLiteral("Desk"));
        QVERIFY(!newest.uploaded);
        QVERIFY(newest.receivedBy.isEmpty());
        QCOMPARE(inbox.entries().last().text, QStringLiteral("  word  "));
        QCOMPARE(inbox.entries().last().richText, QByteArray("rtfd"));
        QVERIFY(pendingFiles(storage).isEmpty());
        QCOMPARE(OstrelItems::fromJson(storage.get(HistoryStore::historyFile)), inbox.entries());
    }

    void saveRefuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("richBytes");
        QTest::addColumn<int>("imageBytes");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("error"); // "<unchanged>" keeps the earlier line
        const QString limit32 = QStringLiteral(
            "This item exceeds 32 MB including formatting and images. Reduce its size and try again.");
        const QString limit48 =
            QStringLiteral("This item’s encoded transfer exceeds 48 MB. Reduce its size and try again.");
        // Rich bytes alone do not make an item: blank text without a picture is refused silently,
        // leaving the error line as it was.
        QTest::newRow("blank text, no image")
            << QStringLiteral(" \n\t ") << 4 << 0 << false << QStringLiteral("<unchanged>");
        // 31,000,000 + 500,000 + 500,000 is exactly the limit, and the limit itself is allowed.
        QTest::newRow("exactly 32,000,000 bytes")
            << QString(31'000'000, u'a') << 500'000 << 500'000 << true << QString();
        QTest::newRow("one byte more") << QString(31'000'001, u'a') << 500'000 << 500'000 << false << limit32;
        // This character takes two bytes in UTF-8, so 16,000,001 of them count as 32,000,002
        // bytes.
        QTest::newRow("multi-byte characters count in UTF-8")
            << QString(16'000'001, QChar(0xe9)) << 0 << 0 << false << limit32;
        // The raw size is only 25,000,000 bytes, under the first limit. JSON may escape a solidus
        // with a backslash, two bytes each, which makes 50,000,000 and breaks the second.
        QTest::newRow("25 million solidi") << QString(25'000'000, u'/') << 0 << 0 << false << limit48;
        // A photograph's PNG form is what the user did not see: the line names it and its size.
        QTest::newRow("picture over 32 MB as PNG")
            << QStringLiteral("caption") << 0 << 41'234'567 << false
            << QStringLiteral("This item exceeds 32 MB including formatting and images: its picture alone is "
                              "41.3 MB as PNG. Reduce its size and try again.");
        // The size is rounded up to a tenth: 32.000001 becomes 32.1 and 41.234567 becomes 41.3.
        // Rounding to the nearest would say 32.0 MB for a picture refused for exceeding 32.
        QTest::newRow("picture one byte over")
            << QString() << 0 << 32'000'001 << false
            << QStringLiteral("This item exceeds 32 MB including formatting and images: its picture alone is "
                              "32.1 MB as PNG. Reduce its size and try again.");
        // 1,000,001 + 31,000,000 is one byte over, but the picture alone fits, so the line does
        // not blame it.
        QTest::newRow("picture within, text over")
            << QString(1'000'001, u'a') << 0 << 31'000'000 << false << limit32;
    }
    void saveRefuses() {
        QFETCH(QString, text);
        QFETCH(int, richBytes);
        QFETCH(int, imageBytes);
        QFETCH(bool, saved);
        QFETCH(QString, error);
        TempStorage storage;
        storage.put(QStringLiteral("pending-note.txt"), "not an item"); // gives an earlier error line
        Inbox inbox(storage.settings, false, offline());
        const auto before = inbox.error();
        QVERIFY(before);
        std::optional<QByteArray> rich, image;
        if (richBytes)
            rich = QByteArray(richBytes, 'r');
        if (imageBytes)
            image = QByteArray(imageBytes, 'i');
        QCOMPARE(inbox.save(text, rich, image), saved);
        inbox.waitForWrites();
        if (saved) {
            // Stored: merged, or still in its own file when the bad one stopped the merge first. The
            // earlier line was cleared; the sync pass that save starts may have put its own there.
            QVERIFY(inbox.error() != before);
            QVERIFY(!inbox.errorText().startsWith(u"This item"));
            // The bad note stays pending, and the new item is either pending too or in memory
            // after a merge: 2 + 0 or 1 + 1.
            QCOMPARE(pendingFiles(storage).size() + inbox.entries().size(), 2);
        } else {
            QCOMPARE(inbox.error(), error == u"<unchanged>" ? before : std::optional<QString>(error));
            QCOMPARE(pendingFiles(storage), QStringList{u"pending-note.txt"_qs}); // nothing written
        }
    }

    void saveReportsAnUnwritableFolder() {
        UncreatableStorage storage;
        Inbox inbox(storage.settings, false, offline());
        // The failure is known inside save: it returns false and sets the error without a wait for
        // writes, and the item does not enter memory.
        QVERIFY(!inbox.save(QStringLiteral("hello"), std::nullopt, std::nullopt));
        QVERIFY(inbox.error()->startsWith(QStringLiteral("Could not save: ")));
        QVERIFY(inbox.entries().isEmpty());
    }

    void copyPutsEveryRepresentation() {
        TempStorage storage;
        Inbox inbox(storage.settings, false, offline());
        std::optional<PasteboardContent> got;
        connect(&inbox, &Inbox::copyRequested, this, [&](const PasteboardContent& c) { got = c; });
        OstrelItem full = makeItem(QStringLiteral("text"), 1);
        full.richText = QByteArray("rtfd");
        full.image = QByteArray("png");
        inbox.copy(full);
        QVERIFY(got);
        QCOMPARE(got->png, QByteArray("png"));
        QCOMPARE(got->flatRtfd, QByteArray("rtfd"));
        QCOMPARE(got->text, QStringLiteral("text"));
        // The second copy has to replace the first completely; a leftover picture or rich text
        // would be pasted with the wrong item.
        inbox.copy(makeItem(QStringLiteral("plain"), 1));
        QVERIFY(!got->png && !got->flatRtfd);
        QCOMPARE(got->text, QStringLiteral("plain"));
    }

    // Readers of the folder hear of every write: the pending file, then the merged history.
    void writesAreAnnounced() {
        TempStorage storage;
        Inbox inbox(storage.settings, false, offline());
        QSignalSpy written(&inbox, &Inbox::historyWritten);
        QVERIFY(inbox.save(QStringLiteral("hello"), std::nullopt, std::nullopt));
        QCOMPARE(written.size(), 0); // on their way: heard once they landed
        inbox.waitForWrites();
        QCOMPARE(written.size(), 2);
        // persist writes the history even though nothing changed since, which makes the third
        // announcement.
        inbox.persist();
        inbox.waitForWrites();
        QCOMPARE(written.size(), 3);
        inbox.reload(); // nothing pending: nothing written
        inbox.waitForWrites();
        QCOMPARE(written.size(), 3);
    }

    void refusedSaveAnnouncesNothing() {
        TempStorage storage;
        Inbox inbox(storage.settings, false, offline());
        QSignalSpy written(&inbox, &Inbox::historyWritten);
        QSignalSpy error(&inbox, &Inbox::errorChanged);
        QVERIFY(!inbox.hasError());
        // 31,000,001 + 500,000 + 500,000 is one byte over the limit. The item is refused before
        // anything is written, so only the error line changes, and just once.
        QVERIFY(!inbox.save(QString(31'000'001, u'a'), QByteArray(500'000, 'r'), QByteArray(500'000, 'i')));
        QCOMPARE(written.size(), 0);
        QCOMPARE(error.size(), 1);
        QVERIFY(inbox.hasError());
        // Read by name through the meta-object, as a binding would, to tie the properties to the
        // C++ getters.
        QCOMPARE(inbox.property("error").toString(), inbox.errorText());
        QCOMPARE(inbox.property("hasError").toBool(), true);
    }
};

QTEST_GUILESS_MAIN(TestInbox)
#include "tst_inbox.moc"
