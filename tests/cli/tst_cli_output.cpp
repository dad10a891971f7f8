// What `ostrel` prints for people and scripts, and which commands wait for the writer's lock.

#include "clirunner.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/json.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// The default device is the label init() sets, so an item made without a device counts as this
// one's own.
OstrelItem item(const QString& text, double created, const QString& device = QStringLiteral("Desk")) {
    return makeItem(text, created, device);
}

// The fields of the only line `ostrel list` printed.
QList<QByteArray> onlyLine(const CliRun& r) {
    // One printed line splits into two pieces, the line and the empty rest after its newline. Any
    // other shape returns no fields, so the caller's size check fails before a field is read.
    const QList<QByteArray> lines = r.out.split('\n');
    if (lines.size() != 2 || !lines[1].isEmpty())
        return {};
    return lines[0].split('\t');
}
} // namespace

class TestCliOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        qputenv("OSTREL_DEVICE_LABEL", "Desk");
        // Service settings from the outer environment are removed so that the commands here have
        // no service to reach.
        qunsetenv("OSTREL_SERVICE_URL");
        qunsetenv("OSTREL_PUBLISHABLE_KEY");
    }

    // Text that would split a line into more fields or lines, or drive the terminal, is escaped.
    void listEscapesControlCharacters_data() {
        // "shown" holds the characters as printed: a tab in the text comes out as a backslash and
        // a "t".
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("tab") << u"a\tb"_qs << QByteArray("a\\tb");
        // Only the escape character itself is replaced, by the four characters \x1b; the rest of
        // the sequence is ordinary text and passes unchanged.
        QTest::newRow("terminal escape") << u"\x1b[31mred"_qs << QByteArray("\\x1b[31mred");
        QTest::newRow("bell and delete") << u"x\x07y\x7f"_qs << QByteArray("x\\x07y\\x7f");
        // Doubling tells a real backslash from the start of an escape: printed singly, C:\temp
        // would read as "C:", a tab and "emp".
        QTest::newRow("backslash doubled") << u"C:\\temp"_qs << QByteArray("C:\\\\temp");
        QTest::newRow("carriage return") << u"over\rwrite"_qs << QByteArray("over\\rwrite");
        // Here the carriage return belongs to the line end, so it is dropped with the rest; the
        // lone one above is part of the line and is escaped.
        QTest::newRow("first line only, CR LF") << u"one\r\ntwo"_qs << QByteArray("one");
        QTest::newRow("C1 control") << u"next\u0085line"_qs << QByteArray("next\\x85line");
        QTest::newRow("line separator") << u"a\u2028b"_qs << QByteArray("a\\u2028b");
        QTest::newRow("plain Unicode kept") << u"café ✓"_qs << QByteArray("café ✓");
    }
    void listEscapesControlCharacters() {
        QFETCH(QString, text);
        TempStorage storage;
        // The device name holds a tab in each row, so the name's escaping is tested too. Left as
        // it is, it would make six fields of five.
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({item(text, 100, u"Ph\tone"_qs)}));
        const CliRun r = ostrel({u"list"_qs});
        QCOMPARE(r.code, 0);
        const QList<QByteArray> fields = onlyLine(r);
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields[2], QByteArray("Ph\\tone"));
        QTEST(fields[4], "shown");
    }

    void listJsonIsOneObjectPerItem() {
        TempStorage storage;
        // The line break in the text must be escaped in the JSON, or the three items would print
        // as four lines.
        OstrelItem plain = item(u"two\nlines \"quoted\""_qs, 300);
        plain.uploaded = true;
        plain.receivedBy = {u"Phone"_qs};
        OstrelItem rich = item(u"bold"_qs, 200, u"Phone"_qs);
        // Any bytes do for this test; "rtfd" is the marker the last check looks for in the output.
        rich.richText = QByteArray("rtfd");
        rich.uploaded = true;
        // Not uploaded, hence "queued" below. The fraction .25 is exact in binary, so the
        // milliseconds come out as 250 without rounding.
        OstrelItem picture = item(QString(), 100.25);
        picture.image = QByteArray("\x89PNG");
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({plain, rich, picture}));

        const CliRun r = ostrel({u"list"_qs, u"--json"_qs});
        QCOMPARE(r.code, 0);
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QList<QJsonObject> objects;
        // Each line is parsed by itself, so one array around the items or indented JSON would
        // fail.
        for (const QByteArray& line : lines) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(doc.isObject(), line.constData());
            objects << doc.object();
        }
        // The eight are id, text, device, uploaded, receivedBy, delivery, kind and created, each
        // checked below on at least one item. A new field has to be counted here.
        QCOMPARE(objects[0].keys().size(), 8);
        QCOMPARE(objects[0].value(u"id"_qs).toString(), OstrelJson::uuidString(plain.id));
        // The whole text, both lines of it, where the plain listing shows only the first.
        QCOMPARE(objects[0].value(u"text"_qs).toString(), plain.text);
        QCOMPARE(objects[0].value(u"device"_qs).toString(), u"Desk"_qs);
        QCOMPARE(objects[0].value(u"uploaded"_qs).toBool(), true);
        QCOMPARE(objects[0].value(u"receivedBy"_qs).toArray(), QJsonArray{u"Phone"_qs});
        QCOMPARE(objects[0].value(u"delivery"_qs).toString(), u"received"_qs);
        // Another device's item that reached this one, before the line lists the acknowledgement.
        QCOMPARE(objects[1].value(u"delivery"_qs).toString(), u"received"_qs);
        QCOMPARE(objects[2].value(u"delivery"_qs).toString(), u"queued"_qs);
        QCOMPARE(objects[0].value(u"kind"_qs).toString(), u"text"_qs);
        QCOMPARE(objects[1].value(u"kind"_qs).toString(), u"rich"_qs);
        QCOMPARE(objects[2].value(u"kind"_qs).toString(), u"image"_qs);
        // 100.25 s after 2001-01-01 UTC.
        QCOMPARE(objects[2].value(u"created"_qs).toString(), u"2001-01-01T00:01:40.250Z"_qs);
        // The content stays out of the listing.
        QVERIFY(!r.out.contains("rtfd"));
    }

    void exportPrintsTheStoredBytes() {
        TempStorage storage;
        const CliRun none = ostrel({u"export"_qs});
        // With no history file yet, export succeeds and prints nothing.
        QCOMPARE(none.code, 0);
        QCOMPARE(none.out, QByteArray());
        // Any bytes at all, even a history the application could not read, come out unchanged.
        const QByteArray stored = OstrelItems::toJson({item(u"x"_qs, 1)}) + "\n  \xff";
        // The byte \xff is not valid UTF-8, so passing the file through a string or a JSON parser
        // would change or reject it.
        storage.put(HistoryStore::historyFile, stored);
        const CliRun r = ostrel({u"export"_qs});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, stored);
        QCOMPARE(ostrel({u"export"_qs, u"--json"_qs}).code, 2);
    }

    // Readers run while another process holds the writer's lock; writers are refused at once.
    void lockedFolder_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("list") << QStringList{u"list"_qs} << 0;
        QTest::newRow("list --json") << QStringList{u"list"_qs, u"--json"_qs} << 0;
        QTest::newRow("show") << QStringList{u"show"_qs, u"latest"_qs} << 0;
        QTest::newRow("export") << QStringList{u"export"_qs} << 0;
        QTest::newRow("send") << QStringList{u"send"_qs, u"hi"_qs} << 3;
        QTest::newRow("sync") << QStringList{u"sync"_qs} << 3;
        QTest::newRow("delete") << QStringList{u"delete"_qs, u"latest"_qs} << 3;
        // `devices` is refused like a writer here, since this storage has not been registered.
        QTest::newRow("devices before registering") << QStringList{u"devices"_qs} << 3;
    }
    void lockedFolder() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        TempStorage storage;
        const QByteArray history = OstrelItems::toJson({item(u"kept"_qs, 5)});
        storage.put(HistoryStore::historyFile, history);
        // Held by the test process until the function ends, so the command, a process of its own,
        // meets a lock that is taken.
        FolderLock lock(storage.folder());
        const CliRun r = ostrel(args);
        QCOMPARE(r.code, code);
        // A refusal has to tell the person about --wait. A reader may print other notes, but no
        // line of the program's own errors.
        if (code == 3)
            QVERIFY2(r.err.contains("--wait"), r.err.constData());
        else
            QVERIFY2(!r.err.contains("ostrel:"), r.err.constData());
        QCOMPARE(storage.get(HistoryStore::historyFile), history);
    }

    // With --wait a writer waits for the lock and then does its work.
    void writerWaitsForTheLock() {
        TempStorage storage;
        // Held through a pointer so that the lock can be let go at a chosen moment, while the
        // child is waiting for it.
        auto lock = std::make_unique<FolderLock>(storage.folder());
        QProcess p;
        p.start(ostrelProgram(), {u"send"_qs, u"--wait"_qs, u"after"_qs, u"the"_qs, u"wait"_qs});
        QByteArray err;
        // Each read empties the pipe, so the pieces are gathered in `err`; otherwise a word split
        // over two reads would be missed. Seeing it proves that the child met the lock before the
        // release below.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("waiting"), 20000);
        QCOMPARE(p.state(), QProcess::Running);
        lock.reset();
        QVERIFY(p.waitForFinished(60000));
        QVERIFY(p.exitCode() != 3); // no service is set up: saved here, not sent
        const QByteArray id = p.readAllStandardOutput().trimmed();
        // Reading the item back also shows that --wait was taken as an option and did not become
        // part of the text.
        const CliRun shown = ostrel({u"show"_qs, QString::fromLatin1(id)});
        QCOMPARE(shown.code, 0);
        QCOMPARE(shown.out, QByteArray("after the wait"));
    }
};

QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_cli_output.moc"
