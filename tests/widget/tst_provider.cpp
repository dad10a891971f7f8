// The timeline provider over real history files in temporary folders.

#include "core/files.h"
#include "core/historystore.h"
#include "core/item.h"
#include "testsupport.h"
#include "ui/widgetface/widgetface.h"
#include "widget/provider.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

// These checks write a history into a temporary folder, ask a Provider for a snapshot, a timeline
// or a placeholder, and compare the text, count, date and reported problem with what is expected.
// The larger cases are tables: a function ending in _data fills the rows, and its partner fetches
// one row by column name on each run. Storage is made anew inside each run, so cases don't depend
// on one another. The metatype declaration lets a list of items be a table column.
Q_DECLARE_METATYPE(QList<OstrelItem>)

namespace {
// The item comes in by value, so the caller's own stays unchanged. The bytes are just the PNG
// signature with no picture after it: enough to make the image non-empty, not enough to decode.
OstrelItem withImage(OstrelItem item) {
    item.image = QByteArray("\x89PNG\r\n\x1a\n", 8);
    return item;
}

// Every file of a folder with its size and modification time, to see that nothing changed.
QStringList fingerprint(const QString& folder) {
    QStringList out;
    // Hidden entries are included so that a dot file left behind by a read would show up as a
    // difference. Sorting by name makes two listings comparable, and a missing folder simply gives
    // an empty list.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& f : entries)
        out << f.fileName() + u' ' + QString::number(f.size()) + u' ' +
                   QString::number(f.lastModified().toMSecsSinceEpoch());
    return out;
}
} // namespace

// Qt Test runs the private slots as test functions, and a slot named with _data supplies the rows
// for the slot of the same name without it.
class TestProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What is on disk → what the widget shows. `history` is written as inbox.json unless `raw` is
    // given, which is written as is; neither: no storage folder at all.
    void snapshot_data() {
        // Values in each row must follow this column order and these exact types. A row that
        // writes a file must also set makeFolder to true, because snapshot() compares it with
        // whether the folder exists at the end.
        QTest::addColumn<bool>("makeFolder");
        QTest::addColumn<QList<OstrelItem>>("history");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("problem");

        const QString empty = Provider::emptyText;
        QTest::newRow("no storage folder")
            << false << QList<OstrelItem>{} << QByteArray() << empty << qint64(0) << false;
        QTest::newRow("folder without inbox.json")
            << true << QList<OstrelItem>{} << QByteArray() << empty << qint64(0) << false;
        QTest::newRow("not JSON") << true << QList<OstrelItem>{} << QByteArray("{\"half\": [1, 2") << empty
                                  << qint64(0) << true;
        QTest::newRow("empty file") << true << QList<OstrelItem>{} << QByteArray("") << empty << qint64(0)
                                    << true;
        QTest::newRow("JSON but not items")
            << true << QList<OstrelItem>{} << QByteArray("[{\"id\": \"x\"}]") << empty << qint64(0) << true;
        // chopped(1) takes off the array's closing bracket so that a second element without an id
        // can be appended. The expected count is 0, not 1: the good item is not salvaged.
        QTest::newRow("one bad item fails the whole history")
            << true << QList<OstrelItem>{}
            << (OstrelItems::toJson({makeItem(u"fine"_s, 2)}).chopped(1) + ",{\"text\":\"no id\"}]") << empty
            << qint64(0) << true;
        // Given as raw, because an empty history list counts as "not given" in snapshot(). It
        // shows the same text as the broken files, and only the problem column tells them apart.
        QTest::newRow("empty history")
            << true << QList<OstrelItem>{} << QByteArray("[]") << empty << qint64(0) << false;
        QTest::newRow("three items, a one-word first")
            << true
            << QList<OstrelItem>{makeItem(u"Hello"_s, 30), makeItem(u"older"_s, 20),
                                 makeItem(u"oldest"_s, 10)}
            << QByteArray() << u"Hello"_s << qint64(3) << false;
        QTest::newRow("image only") << true << QList<OstrelItem>{withImage(makeItem(QString(), 5))}
                                    << QByteArray() << Provider::imageText << qint64(1) << false;
        // The first item has no image, yet the image line is expected: empty text alone decides
        // it.
        QTest::newRow("empty text and no image, as another device may send")
            << true << QList<OstrelItem>{makeItem(QString(), 5, u"Phone"_s), makeItem(u"before"_s, 4)}
            << QByteArray() << Provider::imageText << qint64(2) << false;
        // The item carries an image too, so trimming the spaces would turn the expected text into
        // the image line and fail this row.
        QTest::newRow("three spaces are text") << true << QList<OstrelItem>{withImage(makeItem(u"   "_s, 5))}
                                               << QByteArray() << u"   "_s << qint64(1) << false;
        QTest::newRow("text kept exactly: lines, emoji, quotes")
            << true << QList<OstrelItem>{makeItem(u" first line\n“second” 🦉 \t"_s, 5)} << QByteArray()
            << u" first line\n“second” 🦉 \t"_s << qint64(1) << false;
        QTest::newRow("oldest first: the first element is shown, never sorted")
            << true << QList<OstrelItem>{makeItem(u"oldest"_s, 10), makeItem(u"newest"_s, 30)} << QByteArray()
            << u"oldest"_s << qint64(2) << false;
    }
    void snapshot() {
        QFETCH(bool, makeFolder);
        QFETCH(QList<OstrelItem>, history);
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        QFETCH(qint64, count);
        QFETCH(bool, problem);

        TempStorage storage;
        // The order gives history precedence over raw. The raw test is isNull, not isEmpty, so a
        // zero-length array that isn't null still produces a file, while a default-constructed one
        // falls through to makeFolder.
        if (!history.isEmpty())
            storage.put(HistoryStore::historyFile, OstrelItems::toJson(history));
        else if (!raw.isNull())
            storage.put(HistoryStore::historyFile, raw);
        else if (makeFolder)
            QVERIFY(QDir().mkpath(storage.folder()));
        // Taken after the setup and before the read, so that any difference found later comes from
        // the snapshot.
        const QStringList before = fingerprint(storage.folder());

        // The two clock readings bracket the call, so the date can be checked without knowing the
        // exact moment.
        const QDateTime from = QDateTime::currentDateTimeUtc();
        QString why;
        const OstrelSnapshot entry = Provider(storage.folder()).snapshot(&why);
        const QDateTime to = QDateTime::currentDateTimeUtc();

        QCOMPARE(entry.text, text);
        QCOMPARE(entry.count, count);
        QVERIFY(entry.date >= from && entry.date <= to);
        QCOMPARE(!why.isEmpty(), problem);
        // The widget only reads: the folder is neither created nor changed.
        QCOMPARE(QFileInfo::exists(storage.folder()), makeFolder);
        QCOMPARE(fingerprint(storage.folder()), before);
    }

    // A directory under the history's name exists but can't be read as a file. Unlike a missing
    // file, which is an ordinary empty history, this must give a reason.
    void unreadableHistoryIsEmpty() {
        TempStorage storage;
        QVERIFY(QDir().mkpath(storage.path(HistoryStore::historyFile))); // a folder where the file belongs
        QString why;
        const OstrelSnapshot entry = Provider(storage.folder()).snapshot(&why);
        QCOMPARE(entry.text, Provider::emptyText);
        QCOMPARE(entry.count, 0);
        QVERIFY(!why.isEmpty());
    }

    // The application holds the writer's lock for as long as it runs; the widget reads regardless
    // (it would fail or hang here if it tried to take the lock too).
    void readsWhileTheWriterHoldsTheLock() {
        TempStorage storage;
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({makeItem(u"locked"_s, 1)}));
        // Held until the function returns, so the snapshot below runs under the lock. Being
        // declared after storage, it is released before the temporary folder is cleaned up.
        FolderLock writer(storage.folder());
        const OstrelSnapshot entry = Provider(storage.folder()).snapshot();
        QCOMPARE(entry.text, u"locked"_s);
        QCOMPARE(entry.count, 1);
    }

    // The placeholder stands before any file was looked at: it shows its own line even when a
    // history exists, and creates nothing where the folder cannot be.
    void placeholderTouchesNoFile() {
        {
            TempStorage storage;
            storage.put(HistoryStore::historyFile, OstrelItems::toJson({makeItem(u"on disk"_s, 1)}));
            const QDateTime from = QDateTime::currentDateTimeUtc();
            const OstrelSnapshot entry = Provider(storage.folder()).placeholder();
            // The wording is spelled out here instead of taken from Provider, so changing it there
            // fails this check.
            QCOMPARE(entry.text, u"Your private line."_s);
            QCOMPARE(entry.count, 0);
            QVERIFY(entry.date >= from && entry.date <= QDateTime::currentDateTimeUtc());
        }
        {
            UncreatableStorage storage;
            const OstrelSnapshot entry = Provider(storage.folder()).placeholder();
            QCOMPARE(entry.text, u"Your private line."_s);
            QVERIFY(!QFileInfo::exists(storage.folder()));
        }
    }

    void timelineHoldsOneEntryAndReloadsAfterAMinute() {
        TempStorage storage;
        storage.put(HistoryStore::historyFile,
                    OstrelItems::toJson({makeItem(u"a"_s, 2), makeItem(u"b"_s, 1)}));
        const OstrelTimeline timeline = Provider(storage.folder()).timeline();
        QCOMPARE(timeline.entries.size(), 1);
        QCOMPARE(timeline.entries.first().text, u"a"_s);
        QCOMPARE(timeline.entries.first().count, 2);
        // Measured from the entry's own date, not from the present, so a slow run can't upset it.
        // secsTo drops fractions of a second.
        QCOMPARE(timeline.entries.first().date.secsTo(timeline.reloadAfter), 60);
    }

    // Nothing is cached: each snapshot reads the file as it is now.
    void everySnapshotReadsAgain() {
        TempStorage storage;
        // One Provider is kept through all three states of the file, and is built before the first
        // exists. A fresh one per read would not reveal a cache.
        Provider provider(storage.folder());
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({makeItem(u"first"_s, 1)}));
        QCOMPARE(provider.snapshot().text, u"first"_s);
        OstrelFiles::write(storage.folder(),
                           OstrelItems::toJson({makeItem(u"second"_s, 2), makeItem(u"first"_s, 1)}),
                           HistoryStore::historyFile);
        const OstrelSnapshot entry = provider.snapshot();
        QCOMPARE(entry.text, u"second"_s);
        QCOMPARE(entry.count, 2);
        OstrelFiles::remove(storage.folder(), HistoryStore::historyFile);
        QCOMPARE(provider.snapshot().text, Provider::emptyText);
    }

    void countFormat_data() {
        // Counts are padded to at least two digits, so 7 becomes 07, and longer ones get no
        // grouping mark, so 1234 stays as it is.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << qint64(0) << u"00"_s;
        QTest::newRow("7") << qint64(7) << u"07"_s;
        QTest::newRow("10") << qint64(10) << u"10"_s;
        QTest::newRow("123") << qint64(123) << u"123"_s;
        QTest::newRow("1234") << qint64(1234) << u"1234"_s;
        // Cut to 32 bits, this count would come out as 705032704.
        QTest::newRow("beyond 32 bits") << qint64(5000000000) << u"5000000000"_s;
    }
    void countFormat() {
        QFETCH(qint64, count);
        QFETCH(QString, shown);
        QCOMPARE(OstrelWidgetFace::formatCount(count), shown);
    }
};

// Runs with a core application only, so tests added here can't create windows or widgets.
QTEST_GUILESS_MAIN(TestProvider)
#include "tst_provider.moc"
