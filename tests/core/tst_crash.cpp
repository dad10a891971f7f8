// A writer killed with SIGKILL at random moments never leaves a torn history file and never loses an
// item the inbox said was stored, whether the writer thread was writing a pending file or the history.

#include "core/historystore.h"
#include "core/inbox.h"
#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QThread>

class TestCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Small items: kills land anywhere. Items of a megabyte: the history takes the writer thread
    // long enough for most kills to land inside its write.
    void killedWriterLosesNothing_data() {
        QTest::addColumn<int>("characters");
        QTest::addColumn<int>("kills");
        QTest::newRow("small items") << 20000 << 25;
        QTest::newRow("items of a megabyte") << 1'000'000 << 8;
    }
    void killedWriterLosesNothing() {
        QFETCH(int, characters);
        QFETCH(int, kills);
        TempStorage storage;
        QSet<QUuid> saved;
        auto* rng = QRandomGenerator::global();
        int rounds = 0;
        for (; rounds < kills; ++rounds) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::SeparateChannels);
            writer.setProcessEnvironment(storage.environment());
            writer.start(QStringLiteral(CRASH_WRITER), {QString::number(characters)});
            QVERIFY(writer.waitForStarted());
            // Once it is saving (its first id is out), kill it at a random moment of its work.
            QVERIFY(writer.waitForReadyRead(60000));
            QThread::msleep(rng->bounded(0, 300));
            writer.kill(); // SIGKILL
            QVERIFY(writer.waitForFinished());
            for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
                if (line.size() == 36)
                    saved.insert(QUuid::fromString(QLatin1StringView(line)));
            }
            QVERIFY2(writer.readAllStandardError().isEmpty(), "the writer reported a failure");

            // The history file is complete, old or new.
            QSet<QUuid> onDisk;
            if (storage.has(HistoryStore::historyFile)) {
                const auto items = OstrelItems::fromJson(storage.get(HistoryStore::historyFile));
                for (const auto& item : items)
                    onDisk.insert(item.id);
            }
            for (const QString& name : OstrelFiles::list(storage.folder()))
                if (HistoryStore::pendingId(name))
                    onDisk.insert(OstrelItem::fromJson(storage.get(name)).id);
            for (const QUuid& id : std::as_const(saved))
                QVERIFY2(onDisk.contains(id), qPrintable(id.toString()));
        }
        QVERIFY(saved.size() > rounds); // the writer did get work done between kills

        // The next writer to take the folder clears temporaries that a killed writer left.
        { FolderLock lock(storage.folder()); }
        for (const QString& name : OstrelFiles::list(storage.folder()))
            QVERIFY2(!name.startsWith(u'.'), qPrintable(name));

        Inbox inbox(storage.settings, false, Transport{});
        QVERIFY(!inbox.error());
        QSet<QUuid> loaded;
        for (const auto& item : inbox.entries())
            loaded.insert(item.id);
        QVERIFY(loaded.contains(saved));
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
