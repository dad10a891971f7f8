// `ostrel` describes itself: help and version on standard output, without the service or the lock.

#include "clirunner.h"
#include "core/files.h"
#include "core/historystore.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QTest>

namespace {

// The command names the overview lists, in its order.
QStringList commandNames(const QByteArray& overview) {
    // Names are taken only between the "Commands:" heading and the first line after it that is not
    // indented by two spaces. An indented row further down, such as "  0  done" under "Exit
    // statuses:", is therefore not mistaken for a command. Without the heading the list is empty.
    QStringList names;
    bool inCommands = false;
    for (const QByteArray& line : overview.split('\n')) {
        if (line == "Commands:") {
            inCommands = true;
        } else if (inCommands && line.startsWith("  ")) {
            // A row is cut at its first space after the indent, so "  send TEXT..." gives "send".
            // A wrapped description on an indented line of its own would be read as one more
            // command.
            names << QString::fromUtf8(line.trimmed().split(' ').first());
        } else if (inCommands) {
            break;
        }
    }
    return names;
}
} // namespace

class TestCliHelp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // A service that cannot answer: help must not need it, and must not try to use it.
        qputenv("OSTREL_SERVICE_URL", "https://127.0.0.1:9");
        qputenv("OSTREL_PUBLISHABLE_KEY", "not-a-key");
        qputenv("OSTREL_DEVICE_LABEL", "Desk");
    }

    void helpGoesToStandardOutput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        // The rows hold fragments, since the test searches the output with contains(). This one
        // spans the heading and its first row, so both must stand together in the overview.
        const QByteArray overview = "Exit statuses:\n  0  done\n";
        QTest::newRow("--help") << QStringList{u"--help"_qs} << overview;
        QTest::newRow("-h") << QStringList{u"-h"_qs} << overview;
        QTest::newRow("help") << QStringList{u"help"_qs} << overview;
        QTest::newRow("help send") << QStringList{u"help"_qs, u"send"_qs}
                                   << QByteArray("usage: ostrel send TEXT...");
        QTest::newRow("send --help") << QStringList{u"send"_qs, u"--help"_qs}
                                     << QByteArray("usage: ostrel send TEXT...");
        QTest::newRow("help flag after arguments")
            << QStringList{u"show"_qs, u"latest"_qs, u"-h"_qs} << QByteArray("usage: ostrel show ID");
        // `join` takes a code as its argument, so the help flag has to be recognised before the
        // word is read as one.
        QTest::newRow("join --help is no code")
            << QStringList{u"join"_qs, u"--help"_qs} << QByteArray("usage: ostrel join CODE [--yes]\n");
        // OSTREL_VERSION must be a string literal, because the compiler joins it with the literals
        // on either side.
        QTest::newRow("--version") << QStringList{u"--version"_qs}
                                   << QByteArray("ostrel " OSTREL_VERSION "\n");
    }
    void helpGoesToStandardOutput() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        TempStorage storage;
        const CliRun r = ostrel(args);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(expected), r.out.constData());
        QCOMPARE(r.err, QByteArray());
        // Nothing was joined, registered or written.
        QVERIFY(!storage.has(HistoryStore::historyFile));
        // A folder that was never created and one that exists but is empty both pass.
        QVERIFY(!QDir(storage.folder()).exists() || QDir(storage.folder()).isEmpty());
    }

    // Every command has its sentence in the overview and its own page, the same either way asked.
    void everyCommandIsDescribed() {
        TempStorage storage;
        const CliRun overview = ostrel({u"help"_qs});
        const QStringList names = commandNames(overview.out);
        // These two checks keep the loop honest: if the overview's layout changed and no names
        // were found, the loop would run zero times and the test would pass without looking at a
        // page.
        QVERIFY(names.contains(u"send"_qs));
        QVERIFY(names.contains(u"disconnect"_qs));
        for (const QString& name : names) {
            const CliRun page = ostrel({u"help"_qs, name});
            QCOMPARE(page.code, 0);
            QVERIFY2(page.out.startsWith(QByteArray("usage: ostrel " + name.toUtf8())), qPrintable(name));
            const CliRun flag = ostrel({name, u"--help"_qs});
            QCOMPARE(flag.code, 0);
            // The bytes are compared whole, so `help send` and `send --help` may not differ even
            // in a line end.
            QCOMPARE(flag.out, page.out);
        }
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("help for no such command") << QStringList{u"help"_qs, u"frobnicate"_qs};
        QTest::newRow("help for two commands") << QStringList{u"help"_qs, u"send"_qs, u"list"_qs};
        QTest::newRow("version with an argument") << QStringList{u"--version"_qs, u"now"_qs};
        QTest::newRow("no command") << QStringList{};
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        TempStorage storage;
        const CliRun r = ostrel(args);
        // Status 2 marks a usage error. Standard output stays empty, so a script that captures it
        // never takes the usage text for a result.
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains("usage: ostrel"));
    }
};

QTEST_GUILESS_MAIN(TestCliHelp)
#include "tst_cli_help.moc"
