/*
 * Runs the ostrel program and checks its exit code, its two output streams and what it leaves on
 * disk. A test typically makes a TempStorage, puts a history into it and then runs the command, in
 * that order, because the program reads what is already stored. The expected codes are 0 for
 * success, 1 for an item or history that cannot be used, 2 for refused arguments and 3 for a
 * folder another writer holds. Environment variables are shared by the whole process, so a test
 * that sets more than the device label takes its changes back.
 */
#include "clirunner.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Three items, two of whose ids begin alike.
struct AddressedHistory {
    // The first characters decide the address tests: "aaaa1" fits only this item, "aaaa" fits this
    // and the next, and "b" fits only the newest.
    OstrelItem older = with(u"AAAA1111-0000-4000-8000-000000000001"_qs, u"older"_qs, 100);
    OstrelItem middle = with(u"AAAA2222-0000-4000-8000-000000000002"_qs, u"middle"_qs, 200);
    OstrelItem newest = with(u"BBBB3333-0000-4000-8000-000000000003"_qs, u"newest"_qs, 300);
    // Must stay below the three items: members are initialised in the order they are declared, and
    // this one reads the others. Newest comes first.
    QByteArray json = OstrelItems::toJson({newest, middle, older});

    // Static, so that the member initialisers can call it without relying on members that are not
    // set yet.
    static OstrelItem with(const QString& id, const QString& text, double created) {
        OstrelItem item = makeItem(text, created, QStringLiteral("Desk"));
        item.id = QUuid::fromString(id);
        item.uploaded = true;
        return item;
    }
};
} // namespace

class TestCliLocal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. "Desk" is the device name
    // the stored items carry, so they count as this device's own.
    void init() { qputenv("OSTREL_DEVICE_LABEL", "Desk"); }

    void path() {
        TempStorage storage;
        const CliRun r = ostrel({QStringLiteral("path")});
        QCOMPARE(r.code, 0);
        // The whole output is compared: the folder and one newline, with nothing around it for a
        // script to strip.
        QCOMPARE(r.out, storage.folder().toUtf8() + '\n');
    }

    void listsTheMergedHistory() {
        TempStorage storage;
        // Two lines of text, of which the listing may show only the first. The creation numbers
        // 100, 50 and 200 put this item in the middle of the three.
        OstrelItem mine = makeItem(QStringLiteral("first line\nsecond line"), 100, QStringLiteral("Desk"));
        mine.uploaded = true;
        mine.receivedBy = {QStringLiteral("Phone"), QStringLiteral("Tablet")};
        OstrelItem theirs = makeItem(QStringLiteral("from the phone"), 50, QStringLiteral("Phone"));
        theirs.uploaded = true; // just fetched: the line does not list this device's acknowledgement yet
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({theirs, mine}));
        const OstrelItem pending = makeItem(QStringLiteral("just saved"), 200, QStringLiteral("Desk"));
        // A pending item lives in a file of its own, named by its id, and not in the history file;
        // the listing has to bring the two together.
        storage.put(HistoryStore::pendingFile(pending.id), pending.toJson());

        const CliRun r = ostrel({QStringLiteral("list")});
        QCOMPARE(r.code, 0);
        // Trimming drops the final newline, which would otherwise give a fourth, empty piece.
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        // The fields are id, local time, device, delivery state and first line, numbered 0 to 4.
        // The number of lines has to be checked before this is used, since it indexes without a
        // check.
        const auto fields = [&](int i) { return lines[i].split('\t'); };
        QCOMPARE(fields(0)[0], OstrelJson::uuidBytes(pending.id)); // merged, then newest first
        QCOMPARE(fields(0)[3], QByteArray("QUEUED ON THIS DEVICE"));
        QCOMPARE(fields(1)[2], QByteArray("Desk"));
        QCOMPARE(fields(1)[3], QByteArray("RECEIVED BY DEVICE"));
        QCOMPARE(fields(1)[4], QByteArray("first line"));
        QCOMPARE(fields(2)[3], QByteArray("RECEIVED BY DEVICE"));
        // The expected time goes through the local zone as well, so the test holds in any zone. In
        // UTC, 200 is 2001-01-01T00:03:20.
        QCOMPARE(OstrelDate::toDateTime(200).toLocalTime().toString(Qt::ISODate).toUtf8(), fields(0)[1]);

        const CliRun exported = ostrel({QStringLiteral("export")});
        QCOMPARE(exported.code, 0);
        QCOMPARE(exported.out, storage.get(HistoryStore::historyFile)); // the pending item is not in it
    }

    void addressesAnItem_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole id") << u"AAAA1111-0000-4000-8000-000000000001"_qs << QByteArray("older");
        // The id is matched by its value: neither the braces nor the case of the letters matter.
        QTest::newRow("whole id in braces, lower case")
            << u"{aaaa2222-0000-4000-8000-000000000002}"_qs << QByteArray("middle");
        // Five characters are the fewest that tell this item from the middle one.
        QTest::newRow("unique beginning") << u"aaaa1"_qs << QByteArray("older");
        QTest::newRow("one letter") << u"b"_qs << QByteArray("newest");
        // The item with the highest creation number, 300, which is also the first in the file.
        QTest::newRow("latest") << u"latest"_qs << QByteArray("newest");
    }
    void addressesAnItem() {
        QFETCH(QString, words);
        TempStorage storage;
        const AddressedHistory h;
        storage.put(HistoryStore::historyFile, h.json);
        const CliRun r = ostrel({u"show"_qs, words});
        QVERIFY2(r.code == 0, r.err.constData());
        // The output must equal the text exactly, so `show` may not add a newline of its own.
        QTEST(r.out, "text");
    }

    // Words that name no item, or more than one, are refused with the candidates; nothing is deleted.
    void refusesUnclearItems_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("words");
        // What standard error has to mention: both whole ids when the words fit two items, or the
        // words as typed when they fit none.
        QTest::addColumn<QList<QByteArray>>("named");
        const QList<QByteArray> both = {"AAAA1111-0000-4000-8000-000000000001",
                                        "AAAA2222-0000-4000-8000-000000000002"};
        QTest::newRow("show: ambiguous") << u"show"_qs << u"aaaa"_qs << both;
        QTest::newRow("delete: ambiguous") << u"delete"_qs << u"AAAA"_qs << both;
        // "cccc" could begin an id, so this is an item not found, with code 1. "xyz" could not,
        // and `delete` refuses it with code 2 in errorsGoToStandardError.
        QTest::newRow("show: unknown") << u"show"_qs << u"cccc"_qs << QList<QByteArray>{"cccc"};
        QTest::newRow("delete: not in the history")
            << u"delete"_qs << u"CCCC3333-0000-4000-8000-000000000003"_qs
            << QList<QByteArray>{"CCCC3333-0000-4000-8000-000000000003"};
    }
    void refusesUnclearItems() {
        QFETCH(QString, command);
        QFETCH(QString, words);
        QFETCH(QList<QByteArray>, named);
        TempStorage storage;
        const AddressedHistory h;
        storage.put(HistoryStore::historyFile, h.json);
        const CliRun r = ostrel({command, words});
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.isEmpty());
        for (const QByteArray& n : named)
            QVERIFY2(r.err.contains(n), r.err.constData());
        QVERIFY(!r.err.contains("BBBB3333")); // only the candidates
        // Compared byte for byte, so even rewriting the same items in another form would fail.
        QCOMPARE(storage.get(HistoryStore::historyFile), h.json);
    }

    void latestInAnEmptyHistory() {
        TempStorage storage;
        // No history file was put, so a missing file has to count as an empty history and not as a
        // read error.
        const CliRun r = ostrel({u"show"_qs, u"latest"_qs});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("empty"));
    }

    // `send` keeps what it was given even when the line cannot be reached, and says it did not finish.
    void sendJoinsItsWords_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one word") << QStringList{u"hello"_qs} << QByteArray("hello");
        QTest::newRow("words") << QStringList{u"hello"_qs, u"wide"_qs, u"world"_qs}
                               << QByteArray("hello wide world");
        // Words are joined by one space, but the two spaces inside a word stay: "a  b" and "c"
        // give "a  b c".
        QTest::newRow("quoted spaces kept") << QStringList{u"a  b"_qs, u"c"_qs} << QByteArray("a  b c");
        // A dash before a digit is text, while "--bold" is refused as an option in
        // sendUsageErrors.
        QTest::newRow("a dash word") << QStringList{u"-5"_qs, u"degrees"_qs} << QByteArray("-5 degrees");
        // The "--" itself is dropped, and what follows is text even where it looks like an option.
        QTest::newRow("after --") << QStringList{u"--"_qs, u"--verbose"_qs, u"is"_qs, u"text"_qs}
                                  << QByteArray("--verbose is text");
    }
    void sendJoinsItsWords() {
        QFETCH(QStringList, args);
        TempStorage storage;
        // With a service set, `send` gets as far as trying to reach it. Both variables are removed
        // right after the run, before a failed check can leave the function, so they do not leak
        // into later rows.
        qputenv("OSTREL_SERVICE_URL", "https://127.0.0.1:9"); // nothing listens there
        qputenv("OSTREL_PUBLISHABLE_KEY", "key");
        const CliRun sent = ostrel(QStringList{u"send"_qs} + args);
        qunsetenv("OSTREL_SERVICE_URL");
        qunsetenv("OSTREL_PUBLISHABLE_KEY");
        QVERIFY2(sent.code != 0, sent.err.constData()); // not on the line: no success
        QVERIFY(!sent.err.isEmpty());
        const QByteArray id = sent.out.trimmed();
        // A malformed string gives a null id, so this also shows that standard output held one id
        // and nothing else, even though the command failed.
        QVERIFY(!QUuid::fromString(QString::fromLatin1(id)).isNull());
        // A second process reads the item back, so the text must have reached the disk and not
        // just the memory of the first.
        const CliRun shown = ostrel({u"show"_qs, QString::fromLatin1(id)});
        QCOMPARE(shown.code, 0);
        QTEST(shown.out, "text");
    }

    void sendUsageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown option") << QStringList{u"--bold"_qs, u"hi"_qs};
        // An option is refused after the first word too, so a mistyped one does not end up in the
        // text.
        QTest::newRow("option among the words") << QStringList{u"hi"_qs, u"--bold"_qs};
        QTest::newRow("image without a file") << QStringList{u"--image"_qs};
    }
    void sendUsageErrors() {
        QFETCH(QStringList, args);
        TempStorage storage;
        const CliRun r = ostrel(QStringList{u"send"_qs} + args);
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains("usage: ostrel send"));
        // Refused arguments must not leave a history file behind.
        QVERIFY(!storage.has(HistoryStore::historyFile));
    }

    // `setup` writes the service into settings.ini beside the settings already there, where the
    // programs' settings reader finds it; a URL or key the client would refuse is refused here, and
    // the file stays as it was.
    void setupWritesTheSettingsFile_data() {
        // "url" and "domain" are what the settings reader must return afterwards. Rows with code 2
        // leave them empty, as the test returns before using them.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("url"); // written, when the code is 0
        QTest::addColumn<QString>("domain");
        const QString key = u"sb_publishable_abc"_qs;
        const QString project = u"https://abcd.supabase.co"_qs;
        QTest::newRow("a project") << QStringList{project, key} << 0 << project << u"supabase.co"_qs;
        // The slash is dropped: the expected URL is the same as in the row above. Neither row
        // passes --domain, so the domain falls to supabase.co.
        QTest::newRow("a trailing slash")
            << QStringList{project + u'/', key} << 0 << project << u"supabase.co"_qs;
        // The host lies under the domain given by --domain, and the port stays in the stored URL.
        QTest::newRow("another domain")
            << QStringList{u"https://ostrel.localhost:8443"_qs, key, u"--domain"_qs, u"localhost"_qs} << 0
            << u"https://ostrel.localhost:8443"_qs << u"localhost"_qs;
        QTest::newRow("http") << QStringList{u"http://abcd.supabase.co"_qs, key} << 2 << QString()
                              << QString();
        QTest::newRow("a path") << QStringList{project + u"/rest/v1"_qs, key} << 2 << QString() << QString();
        // The host does not end in supabase.co and no --domain is given, so the URL is refused.
        QTest::newRow("outside the domain")
            << QStringList{u"https://abcd.example.com"_qs, key} << 2 << QString() << QString();
        QTest::newRow("a key with a space")
            << QStringList{project, u"sb publishable"_qs} << 2 << QString() << QString();
        QTest::newRow("no key") << QStringList{project} << 2 << QString() << QString();
        QTest::newRow("unknown option")
            << QStringList{project, key, u"--force"_qs} << 2 << QString() << QString();
    }
    void setupWritesTheSettingsFile() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, url);
        QFETCH(QString, domain);
        QTemporaryDir config;
        // Cleared so that a value from the outer environment cannot stand in for one from the
        // file. The label matters most: init() sets it to "Desk", the very value expected from the
        // file below.
        const QList<QByteArray> names{"XDG_CONFIG_HOME",       "OSTREL_SERVICE_URL", "OSTREL_PUBLISHABLE_KEY",
                                      "OSTREL_SERVICE_DOMAIN", "OSTREL_CA_FILE",     "OSTREL_DEVICE_LABEL"};
        // An optional keeps a variable that was unset apart from one that was set but empty, so
        // each goes back to exactly what it was.
        QList<std::optional<QByteArray>> saved;
        for (const QByteArray& name : names)
            saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // Created before anything is cleared, and run on every way out, including the early return
        // of a failed check. It refers to `names` and `saved`, which are declared earlier and so
        // outlive it.
        auto restore = qScopeGuard([&] {
            for (qsizetype i = 0; i < names.size(); ++i)
                saved[i] ? qputenv(names[i], *saved[i]) : qunsetenv(names[i]);
        });
        for (const QByteArray& name : names)
            qunsetenv(name);
        // Has to follow the clearing loop, whose list includes this variable. It turns the program
        // and the reader below to the temporary folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const QString file = config.path() + u"/Ostrel/settings.ini"_qs;
        QVERIFY(QDir().mkpath(config.path() + u"/Ostrel"_qs));
        const QByteArray before = "[General]\ndeviceLabel=Desk\ncaFile=/etc/ca.pem\n";
        QFile original(file);
        QVERIFY(original.open(QIODevice::WriteOnly) && original.write(before) == before.size());
        // Closing writes out the buffered bytes, so the child process sees the complete file.
        original.close();

        const CliRun r = ostrel(QStringList{u"setup"_qs} + args);
        QCOMPARE(r.code, code);
        if (code != 0) {
            QVERIFY(!r.err.isEmpty());
            QFile after(file);
            QVERIFY(after.open(QIODevice::ReadOnly));
            QCOMPARE(after.readAll(), before);
            return;
        }
        QVERIFY2(r.out.contains(file.toUtf8()), r.out.constData());
        // Reads the file in the test process, under the same variables the command had. Checking
        // the values and not the text leaves the order and quoting in the file free.
        const OstrelSettings read = OstrelSettings::fromEnvironment();
        QCOMPARE(read.serviceURL, url);
        QCOMPARE(read.publishableKey, u"sb_publishable_abc"_qs);
        QCOMPARE(read.serviceDomain, domain);
        QCOMPARE(read.deviceLabel, u"Desk"_qs); // the other settings stay
        QCOMPARE(read.caFile, u"/etc/ca.pem"_qs);
    }

    void errorsGoToStandardError_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("history");
        // Whether the test itself holds the folder's lock during the run.
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("code");
        // "[{]" is not valid JSON, so the history cannot be read; the damaged bytes must still be
        // there afterwards.
        QTest::newRow("unreadable history") << QStringList{u"list"_qs} << QByteArray("[{]") << false << 1;
        QTest::newRow("folder held by another writer")
            << QStringList{u"sync"_qs} << QByteArray("[]") << true << 3;
        QTest::newRow("unknown command") << QStringList{u"frobnicate"_qs} << QByteArray("[]") << false << 2;
        QTest::newRow("delete: not an id")
            << QStringList{u"delete"_qs, u"xyz"_qs} << QByteArray("[]") << false << 2;
        QTest::newRow("stray argument")
            << QStringList{u"list"_qs, u"--yaml"_qs} << QByteArray("[]") << false << 2;
    }
    void errorsGoToStandardError() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, history);
        QFETCH(bool, locked);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, history);
        // Empty unless the row asks for the lock. Once taken, it is held until the function ends,
        // so it covers the whole run of the command.
        std::optional<FolderLock> lock;
        if (locked)
            lock.emplace(storage.folder());
        const CliRun r = ostrel(args);
        QTEST(r.code, "code");
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(storage.get(HistoryStore::historyFile), history); // nothing rewritten
    }
};

QTEST_GUILESS_MAIN(TestCliLocal)
#include "tst_cli_local.moc"
