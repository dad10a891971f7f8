// Pictures and formatted texts read from the history: large ones stay in inbox.json until asked
// for, give the bytes the file holds, are written back exactly, survive the file's replacement,
// and report a file changed under them instead of crashing.

#include "core/error.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "core/json.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <unistd.h>

namespace {

// Random bytes: their Base64 holds every character, "/" included.
QByteArray noise(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

OstrelItem item(int n, ItemBytes image, ItemBytes richText = {}) {
    OstrelItem it;
    it.id = QUuid::fromString(
        QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964%1").arg(n, 2, 10, QLatin1Char('0')));
    it.text = QStringLiteral("item %1").arg(n);
    it.image = std::move(image);
    it.richText = std::move(richText);
    it.created = 757000000 + n;
    it.device = QStringLiteral("Mac");
    return it;
}

// The first Base64 string of `json` that follows `key`, as [begin, end) of its characters.
std::pair<qsizetype, qsizetype> stringAfter(const QByteArray& json, const char* key) {
    const qsizetype begin =
        json.indexOf(QByteArray(QByteArray("\"") + key + "\":\"")) + qsizetype(std::strlen(key)) + 4;
    return {begin, json.indexOf('"', begin)};
}

// Our writer's text with one picture's "\/" written as a plain "/", which JSON allows.
QByteArray bareSlashes(QByteArray json) {
    const auto [begin, end] = stringAfter(json, "image");
    QByteArray part = json.mid(begin, end - begin);
    part.replace("\\/", "/");
    return json.replace(begin, end - begin, part);
}

// Our writer's text with the unused low bits of a padded picture's last character set: other
// Base64 writers leave them, and the bytes decode the same.
QByteArray unusedBitsSet(QByteArray json) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto [begin, end] = stringAfter(json, "image");
    qsizetype last = end - 1;
    while (json[last] == '=')
        --last;
    const int value = int(std::strchr(alphabet, json[last]) - alphabet);
    json[last] = alphabet[(value & ~3) | 1];
    return json;
}

ItemBytes member(const OstrelItem& it, bool richText) {
    return richText ? it.richText : it.image;
}
} // namespace

class TestItemBytes : public QObject {
    Q_OBJECT
private Q_SLOTS:

    void largeBytesStayInTheFile_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("richText");
        QTest::addColumn<bool>("inFile");
        QTest::addColumn<bool>("keptAsWritten");
        // 100,001 bytes: a padded last quantum, so that its unused bits can be set.
        const QByteArray large = noise(100'001, 1);
        const QByteArray canonical = OstrelItems::toJson({item(1, large)});
        QVERIFY(canonical.contains("\\/"));
        QTest::newRow("as our writer writes it") << canonical << large << false << true << true;
        QTest::newRow("plain slashes") << bareSlashes(canonical) << large << false << true << false;
        QTest::newRow("unused bits set") << unusedBitsSet(canonical) << large << false << true << false;
        const QByteArray small = noise(4000, 2);
        QTest::newRow("a small picture")
            << OstrelItems::toJson({item(2, small)}) << small << false << false << true;
        const QByteArray rtfd = noise(70'000, 3);
        QTest::newRow("formatted text")
            << OstrelItems::toJson({item(3, {}, rtfd)}) << rtfd << true << true << true;
    }
    void largeBytesStayInTheFile() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, richText);
        QFETCH(bool, inFile);
        QFETCH(bool, keptAsWritten);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, json);
        const QList<OstrelItem> items = HistoryStore::readHistory(storage.folder());
        QCOMPARE(items.size(), 1);
        const ItemBytes b = member(items[0], richText);
        QVERIFY(b.has_value());
        QCOMPARE(b.isInFile(), inFile);
        // Measured without reading: what the upload limit and the writer's estimate use.
        QCOMPARE(b.size(), bytes.size());
        QCOMPARE(b.jsonSize(), OstrelJson::encodedBase64Size(bytes));
        QCOMPARE(items[0].jsonSize(), items[0].toJson().size());
        // Asked for, they are the file's bytes; asking leaves them in the file.
        QCOMPARE(b.bytes(), bytes);
        QCOMPARE(b.load(), bytes);
        QCOMPARE(b.isInFile(), inFile);
        const QByteArray head = b.prefix(1000);
        QVERIFY(head.size() >= 1000);
        QVERIFY(bytes.startsWith(head));
        QCOMPARE(items[0], OstrelItems::fromJson(json).constFirst());

        // Written back: our own text byte for byte; another writer's as ours encodes the bytes.
        HistoryStore::writeHistory(storage.folder(), items);
        const QByteArray written = storage.get(HistoryStore::historyFile);
        QCOMPARE(written, OstrelItems::toJson(OstrelItems::fromJson(json)));
        QCOMPARE(written == json, keptAsWritten);
    }

    // A history read, changed and written is what the same change of the decoded history writes.
    void readChangeWriteKeepsTheExactBytes() {
        TempStorage storage;
        QList<OstrelItem> items;
        for (int n = 0; n < 4; ++n)
            items.append(item(n, noise(80'000 + n, 10 + quint32(n)),
                              n == 2 ? ItemBytes(noise(90'000, 20)) : ItemBytes()));
        const QByteArray json = bareSlashes(OstrelItems::toJson(items)); // the first picture another writer's
        storage.put(HistoryStore::historyFile, json);

        const auto change = [](QList<OstrelItem> list) {
            list[1].uploaded = true;
            list[2].receivedBy = {QStringLiteral("Beta")};
            list.removeAt(3);
            list.prepend(item(9, noise(120'000, 30)));
            return list;
        };
        const QList<OstrelItem> read = HistoryStore::readHistory(storage.folder());
        QVERIFY(std::all_of(read.cbegin(), read.cend(),
                            [](const OstrelItem& it) { return it.image.isInFile(); }));
        const QList<OstrelItem> expected = change(OstrelItems::fromJson(json));
        HistoryStore::writeHistory(storage.folder(), change(read));
        QCOMPARE(storage.get(HistoryStore::historyFile), OstrelItems::toJson(expected));
        // And once more from what that wrote, now all in our writer's form.
        const QList<OstrelItem> again = HistoryStore::readHistory(storage.folder());
        QCOMPARE(again, expected);
        HistoryStore::writeHistory(storage.folder(), again);
        QCOMPARE(storage.get(HistoryStore::historyFile), OstrelItems::toJson(expected));
    }

    // inbox.json is replaced by rename or removed (a write, a reset, a set-aside): the items read
    // before keep the bytes of the file they came from.
    void bytesOutliveTheFilesReplacement() {
        TempStorage storage;
        const QByteArray large = noise(200'000, 4);
        const QByteArray json = OstrelItems::toJson({item(1, large)});
        storage.put(HistoryStore::historyFile, json);
        const QList<OstrelItem> items = HistoryStore::readHistory(storage.folder());
        OstrelFiles::write(storage.folder(), QByteArrayView("[]"), HistoryStore::historyFile);
        QCOMPARE(items[0].image.bytes(), large);
        OstrelFiles::remove(storage.folder(), HistoryStore::historyFile);
        QCOMPARE(items[0].image.bytes(), large);
        HistoryStore::writeHistory(storage.folder(), items);
        QCOMPARE(storage.get(HistoryStore::historyFile), json);
        // Written over the file they come from, twice: each write reads the one before's bytes.
        const QList<OstrelItem> reread = HistoryStore::readHistory(storage.folder());
        HistoryStore::writeHistory(storage.folder(), reread);
        HistoryStore::writeHistory(storage.folder(), reread);
        QCOMPARE(storage.get(HistoryStore::historyFile), json);
    }

    // Once the history is written, its items read their bytes from the new file: the replaced one
    // can go (here it stays under a second name and is then cut short, which they must not notice).
    void writtenBytesAreReadFromTheNewFile_data() {
        QTest::addColumn<QByteArray>("json");
        const QList<OstrelItem> items{item(1, noise(100'000, 11), noise(70'000, 12)),
                                      item(2, noise(90'000, 13))};
        QTest::newRow("our form") << OstrelItems::toJson(items);
        QTest::newRow("another writer's") << bareSlashes(OstrelItems::toJson(items));
    }
    void writtenBytesAreReadFromTheNewFile() {
        QFETCH(QByteArray, json);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, json);
        const QList<OstrelItem> decoded = OstrelItems::fromJson(json);
        const QList<OstrelItem> items = HistoryStore::readHistory(storage.folder());
        // A second name for the file they were read from (a hard link).
        const QString old = storage.path(QStringLiteral("old.json"));
        QCOMPARE(::link(QFile::encodeName(storage.path(HistoryStore::historyFile)).constData(),
                        QFile::encodeName(old).constData()),
                 0);
        HistoryStore::writeHistory(storage.folder(), items);
        QVERIFY(QFile::resize(old, 10));
        QCOMPARE(items, decoded);
        QCOMPARE(items[0].richText.bytes(), decoded[0].richText.bytes());
        QCOMPARE(items[1].image.prefix(100),
                 decoded[1].image.bytes().left(items[1].image.prefix(100).size()));
        // Now in our form, written again as it stands.
        HistoryStore::writeHistory(storage.folder(), items);
        QCOMPARE(storage.get(HistoryStore::historyFile), OstrelItems::toJson(decoded));
    }

    // Someone else cut the file short or wrote into it in place: reading fails with an error, the
    // cards get no bytes, and no history is written from it.
    void aFileChangedInPlaceIsReported_data() {
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("cut short") << true;
        QTest::newRow("written over") << false;
    }
    void aFileChangedInPlaceIsReported() {
        QFETCH(bool, cutShort);
        TempStorage storage;
        const QByteArray json = OstrelItems::toJson({item(1, noise(100'000, 5))});
        storage.put(HistoryStore::historyFile, json);
        const QList<OstrelItem> items = HistoryStore::readHistory(storage.folder());
        {
            QFile f(storage.path(HistoryStore::historyFile));
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (cutShort) {
                QVERIFY(f.resize(json.size() / 2));
            } else {
                QVERIFY(f.seek(json.size() / 2));
                f.write("#!");
            }
        }
        const QByteArray changed = storage.get(HistoryStore::historyFile);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be read again")));
        QVERIFY(items[0].image.bytes().isEmpty());
        QVERIFY_THROWS_EXCEPTION(OstrelError, items[0].image.load());
        QVERIFY_THROWS_EXCEPTION(OstrelError, Inbox::pasteboardContent(items[0]));
        QVERIFY_THROWS_EXCEPTION(OstrelError, HistoryStore::writeHistory(storage.folder(), items));
        QCOMPARE(storage.get(HistoryStore::historyFile), changed);
        // Its size is still known, from the read.
        QCOMPARE(items[0].image.size(), 100'000);
    }

    void equalityReadsOnlyWhatItMust() {
        TempStorage storage;
        const QByteArray large = noise(100'000, 6);
        QByteArray other = large;
        other[other.size() - 1] = char(other.back() ^ 1);
        storage.put(HistoryStore::historyFile,
                    OstrelItems::toJson({item(1, large), item(2, other), item(3, large)}));
        const QList<OstrelItem> first = HistoryStore::readHistory(storage.folder());
        const QList<OstrelItem> second = HistoryStore::readHistory(storage.folder());
        QCOMPARE(first, second);                    // two reads of one file
        QCOMPARE(first[0].image, ItemBytes(large)); // in the file and in memory
        QCOMPARE(ItemBytes(large), first[0].image);
        QVERIFY(first[0].image != first[1].image); // same size, last byte apart
        QVERIFY(first[1].image != ItemBytes(large));
        QCOMPARE(first[0].image, first[2].image); // same bytes, two places
        QVERIFY(first[0].image != ItemBytes());
        QVERIFY(first[0].image != ItemBytes(QByteArray()));
        // Against the optional bytes the rest of the program passes around.
        QVERIFY(first[0].image == std::optional<QByteArray>(large));
        QVERIFY(ItemBytes() == std::optional<QByteArray>());
        QVERIFY(ItemBytes(QByteArray()) != std::optional<QByteArray>());
        QVERIFY(ItemBytes() != std::optional<QByteArray>(QByteArray()));
    }

    // What leaves the history (the clipboard, an upload's body) carries the bytes themselves.
    void copiesAndUploadsCarryTheBytes() {
        TempStorage storage;
        const QByteArray picture = noise(150'000, 7);
        const QByteArray rtfd = noise(80'000, 8);
        const OstrelItem inMemory = item(1, picture, rtfd);
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({inMemory}));
        const OstrelItem read = HistoryStore::readHistory(storage.folder()).constFirst();
        QVERIFY(read.image.isInFile() && read.richText.isInFile());

        QCOMPARE(Inbox::pasteboardContent(read), Inbox::pasteboardContent(inMemory));
        QCOMPARE(Inbox::pasteboardContent(read).png, std::optional<QByteArray>(picture));
        QCOMPARE(read.toJson(), inMemory.toJson());
        QCOMPARE(OstrelItem::fromJson(read.toJson()), inMemory);
        QCOMPARE(OstrelFiles::cloudEnvelopeSize(read), OstrelFiles::cloudEnvelopeSize(inMemory));

        Inbox inbox(storage.settings, false);
        std::optional<PasteboardContent> content;
        connect(&inbox, &Inbox::copyRequested, this, [&](const PasteboardContent& c) { content = c; });
        inbox.copy(read);
        QVERIFY(content);
        QCOMPARE(content->png, std::optional<QByteArray>(picture));
        QCOMPARE(content->flatRtfd, std::optional<QByteArray>(rtfd));
    }
};

QTEST_GUILESS_MAIN(TestItemBytes)
#include "tst_itembytes.moc"
