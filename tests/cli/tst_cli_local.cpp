#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "testsupport.h"

#include <QProcess>
#include <QTest>

namespace {
struct Run {
    int code;
    QByteArray out;
    QByteArray err;
};

Run ostrel(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(OSTREL_CLI), args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}
} // namespace

class TestCliLocal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { qputenv("OSTREL_DEVICE_LABEL", "Desk"); }

    void path() {
        TempStorage storage;
        const Run r = ostrel({QStringLiteral("path")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, storage.folder().toUtf8() + '\n');
    }

    void listsTheMergedHistory() {
        TempStorage storage;
        OstrelItem mine = makeItem(QStringLiteral("first line\nsecond line"), 100, QStringLiteral("Desk"));
        mine.uploaded = true;
        mine.receivedBy = {QStringLiteral("Phone"), QStringLiteral("Tablet")};
        OstrelItem theirs = makeItem(QStringLiteral("from the phone"), 50, QStringLiteral("Phone"));
        theirs.uploaded = true;
        theirs.receivedBy = {QStringLiteral("Desk")};
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({theirs, mine}));
        const OstrelItem pending = makeItem(QStringLiteral("just saved"), 200, QStringLiteral("Desk"));
        storage.put(HistoryStore::pendingFile(pending.id), pending.toJson());

        const Run r = ostrel({QStringLiteral("list")});
        QCOMPARE(r.code, 0);
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        const auto fields = [&](int i) { return lines[i].split('\t'); };
        QCOMPARE(fields(0)[0], OstrelJson::uuidBytes(pending.id)); // merged, then newest first
        QCOMPARE(fields(0)[3], QByteArray("QUEUED ON THIS DEVICE"));
        QCOMPARE(fields(1)[2], QByteArray("Desk"));
        QCOMPARE(fields(1)[3], QByteArray("RECEIVED BY DEVICE"));
        QCOMPARE(fields(1)[4], QByteArray("first line"));
        QCOMPARE(fields(2)[3], QByteArray("RECEIVED BY DEVICE"));
        QCOMPARE(OstrelDate::toDateTime(200).toLocalTime().toString(Qt::ISODate).toUtf8(), fields(0)[1]);

        const Run json = ostrel({QStringLiteral("list"), QStringLiteral("--json")});
        QCOMPARE(json.code, 0);
        QCOMPARE(json.out, storage.get(HistoryStore::historyFile) + '\n');
        QCOMPARE(OstrelItems::fromJson(json.out.trimmed()).size(), 3);
    }

    void errorsGoToStandardError_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("history");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("code");
        QTest::newRow("unreadable history") << QStringList{u"list"_qs} << QByteArray("[{]") << false << 1;
        QTest::newRow("folder held by another writer")
            << QStringList{u"list"_qs} << QByteArray("[]") << true << 1;
        QTest::newRow("unknown command") << QStringList{u"frobnicate"_qs} << QByteArray("[]") << false << 2;
        QTest::newRow("stray argument")
            << QStringList{u"list"_qs, u"--yaml"_qs} << QByteArray("[]") << false << 2;
    }
    void errorsGoToStandardError() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, history);
        QFETCH(bool, locked);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, history);
        std::optional<FolderLock> lock;
        if (locked)
            lock.emplace();
        const Run r = ostrel(args);
        QTEST(r.code, "code");
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(storage.get(HistoryStore::historyFile), history); // nothing rewritten
    }
};

QTEST_GUILESS_MAIN(TestCliLocal)
#include "tst_cli_local.moc"
