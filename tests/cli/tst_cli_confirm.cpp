// `join`, `clear` and `reset` say what they discard and ask on a terminal; scripts pass --yes.

#include "cli/runner.h"
#include "clirunner.h"
#include "core/historystore.h"
#include "testsupport.h"

#include <QTest>
#include <qcoro/qcorotask.h>

namespace {
// Four items: two on the line, one of this device's not yet, one another device's not yet uploaded.
QByteArray historyWithOneUnsent() {
    OstrelItem onLine = makeItem(u"on the line"_qs, 40, u"Desk"_qs);
    onLine.uploaded = true;
    OstrelItem received = makeItem(u"received"_qs, 30, u"Phone"_qs);
    received.uploaded = true;
    OstrelItem unsent = makeItem(u"not sent yet"_qs, 20, u"Desk"_qs);
    OstrelItem theirs = makeItem(u"theirs"_qs, 10, u"Phone"_qs);
    return OstrelItems::toJson({onLine, received, unsent, theirs});
}

// What each command says it takes from that history: a join keeps this device's unsent item and
// sends it to the line it joins; clearing and resetting lose it.
QByteArray countsOf(const QString& command) {
    if (command == u"join")
        return "It keeps the 1 item not yet on the line and sends it to the line it joins; it discards "
               "the other 3 items here, every one of them on the line.";
    return "It discards the 4 items here; 1 of them is not yet on the line and lost for good.";
}

// The command went ahead: with no service set up it reports that, on standard output.
bool wentAhead(const CliRun& r) {
    return r.out.contains("Saved locally") || r.out.contains("Offline");
}
} // namespace

class TestCliConfirm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        qputenv("OSTREL_DEVICE_LABEL", "Desk");
        // No service: a command that goes ahead fails at once, touching no line.
        qunsetenv("OSTREL_SERVICE_URL");
        qunsetenv("OSTREL_PUBLISHABLE_KEY");
    }

    void asksOnATerminal_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<bool>("goesAhead");
        QTest::addColumn<QByteArray>("says");
        const QStringList join{u"join"_qs, u"ABCD-EFGH"_qs};
        const QStringList clear{u"clear"_qs};
        const QStringList reset{u"reset"_qs};
        QTest::newRow("clear, y") << clear << QByteArray("y\n") << true << QByteArray("every device");
        QTest::newRow("clear, Yes") << clear << QByteArray("Yes\n") << true << QByteArray("every device");
        QTest::newRow("clear, n") << clear << QByteArray("n\n") << false << QByteArray("every device");
        QTest::newRow("reset, Return alone") << reset << QByteArray("\n") << false << QByteArray("afresh");
        QTest::newRow("reset, end of input") << reset << QByteArray("\x04") << false << QByteArray("afresh");
        QTest::newRow("reset, y") << reset << QByteArray("y\n") << true << QByteArray("afresh");
        QTest::newRow("join, something else")
            << join << QByteArray("sure\n") << false << QByteArray("replaces");
        QTest::newRow("join, yes") << join << QByteArray("yes\n") << true << QByteArray("replaces");
    }
    void asksOnATerminal() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, typed);
        QFETCH(bool, goesAhead);
        TempStorage storage;
        const QByteArray history = historyWithOneUnsent();
        storage.put(HistoryStore::historyFile, history);
        const CliRun r = ostrelOnTerminal(args, typed);
        QVERIFY2(r.terminal.contains(countsOf(args.first())), r.terminal.constData());
        QFETCH(QByteArray, says);
        QVERIFY2(r.terminal.contains(says), r.terminal.constData());
        QVERIFY(r.terminal.contains("Go on? [y/N]"));
        if (goesAhead) {
            QVERIFY2(wentAhead(r), r.out.constData());
        } else {
            QCOMPARE(r.code, 1);
            QVERIFY(r.terminal.contains("nothing was changed"));
            QVERIFY(r.out.isEmpty());
            QCOMPARE(storage.get(HistoryStore::historyFile), history);
        }
    }

    // Without a terminal and without --yes nothing happens, with what would have been lost said.
    void refusesWithoutATerminal_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("join") << QStringList{u"join"_qs, u"ABCD-EFGH"_qs};
        QTest::newRow("clear") << QStringList{u"clear"_qs};
        QTest::newRow("reset") << QStringList{u"reset"_qs};
    }
    void refusesWithoutATerminal() {
        QFETCH(QStringList, args);
        TempStorage storage;
        const QByteArray history = historyWithOneUnsent();
        storage.put(HistoryStore::historyFile, history);
        const CliRun r = ostrel(args, "y\n"); // an answer on a pipe is no confirmation
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(countsOf(args.first())), r.err.constData());
        QVERIFY(r.err.contains("--yes"));
        QCOMPARE(storage.get(HistoryStore::historyFile), history);

        const CliRun confirmed = ostrel(args + QStringList{u"--yes"_qs});
        QVERIFY2(wentAhead(confirmed), confirmed.err.constData());
        QVERIFY(!confirmed.err.contains("Go on?"));
    }

    void emptyHistoryStillAsks() {
        TempStorage storage;
        const CliRun r = ostrelOnTerminal({u"clear"_qs}, "n\n");
        QCOMPARE(r.code, 1);
        QVERIFY2(r.terminal.contains("The history here is empty"), r.terminal.constData());
    }

    void yesOnlyWhereAsked() {
        TempStorage storage;
        const CliRun r = ostrel({u"sync"_qs, u"--yes"_qs});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains("usage: ostrel sync"));
    }

    // A command handed over by another process (the running application's path) runs only confirmed.
    void handedOverCommandNeedsYes() {
        TempStorage storage;
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        const int code = QCoro::waitFor(CliRunner::run({u"clear"_qs}, CliIo{o, e, storage.settings}, false));
        QCOMPARE(code, 2);
        QVERIFY(err.contains(u"--yes"));
        QVERIFY(out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliConfirm)
#include "tst_cli_confirm.moc"
