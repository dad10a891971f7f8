// `ostrel watch` and the progress lines, on the real binary and the real local service (Postgres
// behind the HTTPS gateway, in a state folder of the test's own): devices are storage folders of
// their own, each command a process of its own, as on separate computers.

#include "clirunner.h"
#include "core/files.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "localservice.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

struct Device {
    QString label;
    QTemporaryDir folder;
};

// A running `ostrel watch` and what it printed so far.
struct Watch {
    QProcess process;
    QByteArray out;
    QByteArray err;

    bool waitForOutput(const QByteArray& part, int ms = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (!out.contains(part) && clock.elapsed() < ms && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
        }
        return out.contains(part);
    }
    // Ctrl-C, and how the process ended: its exit status, or -1 when it did not end by itself.
    int interrupt() {
        ::kill(pid_t(process.processId()), SIGINT);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.exitCode();
    }
    ~Watch() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

} // namespace

class TestCliWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        QVERIFY2(m_service.start(), "the local service did not start");
        for (auto it = m_service.settings.cbegin(); it != m_service.settings.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());

        use(m_alpha);
        const CliRun registered = ostrel({u"sync"_s});
        QVERIFY2(registered.code == 0, registered.err.constData());
        QVERIFY2(join(m_beta), "Beta did not join Alpha's line");
    }

    // What another device sends shows up, one line each, while the watch runs; Ctrl-C ends it
    // with status 0.
    void printsWhatArrives() {
        use(m_alpha);
        Watch watch;
        watch.process.start(ostrelProgram(), {u"watch"_s, u"--interval"_s, u"1"_s});
        QVERIFY(watch.process.waitForStarted());

        use(m_beta);
        const CliRun sent = ostrel({u"send"_s, u"hello"_s, u"from"_s, u"beta"_s});
        QVERIFY2(sent.code == 0, sent.err.constData());
        const QByteArray id = sent.out.trimmed();
        const CliRun second = ostrel({u"send"_s, u"and"_s, u"again"_s});
        QVERIFY2(second.code == 0, second.err.constData());

        QVERIFY2(watch.waitForOutput(second.out.trimmed()), watch.err.constData());
        const QList<QByteArray> lines = watch.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2); // oldest first, nothing that was here before
        const QList<QByteArray> fields = lines.first().split('\t');
        QCOMPARE(fields.first(), id);
        QVERIFY(fields.contains("Beta"));
        QCOMPARE(fields.last(), QByteArray("hello from beta"));
        QCOMPARE(watch.interrupt(), 0);

        // Alpha's own sends are no arrivals.
        use(m_alpha);
        Watch quiet;
        quiet.process.start(ostrelProgram(), {u"watch"_s, u"--interval"_s, u"1"_s});
        QVERIFY(quiet.process.waitForStarted());
        QThread::msleep(500);
        const CliRun own =
            ostrel({u"send"_s, u"--wait"_s, u"mine"_s}); // the watch holds the folder now and then
        QCOMPARE(own.code, 0);
        use(m_beta);
        const CliRun third = ostrel({u"send"_s, u"third"_s});
        QCOMPARE(third.code, 0);
        QVERIFY(quiet.waitForOutput(third.out.trimmed()));
        QVERIFY(!quiet.out.contains("mine"));
        QCOMPARE(quiet.interrupt(), 0);
    }

    // One JSON object per line, for scripts.
    void printsJsonLines() {
        use(m_alpha);
        Watch watch;
        watch.process.start(ostrelProgram(), {u"watch"_s, u"--json"_s, u"--interval"_s, u"1"_s});
        QVERIFY(watch.process.waitForStarted());
        use(m_beta);
        const CliRun sent = ostrel({u"send"_s, u"--html"_s, u"-"_s}, "<h2>Agenda</h2><ul><li>tea</li></ul>");
        QVERIFY2(sent.code == 0, sent.err.constData());
        QVERIFY(watch.waitForOutput(sent.out.trimmed()));
        const QList<QByteArray> lines = watch.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(lines.first(), &error);
        QVERIFY2(doc.isObject(), qPrintable(error.errorString()));
        QCOMPARE(doc.object().value(u"id"_s).toString().toUtf8(), sent.out.trimmed());
        QCOMPARE(doc.object().value(u"text"_s).toString(), u"Agenda\n\u2022 tea"_s);
        QCOMPARE(doc.object().value(u"device"_s).toString(), u"Beta"_s);
        QCOMPARE(doc.object().value(u"kind"_s).toString(), u"rich"_s);
        QCOMPARE(watch.interrupt(), 0);
    }

    // While another process holds the folder (the application, which syncs by itself), the watch
    // only reads, and prints what that process receives.
    void followsTheFoldersWriter() {
        use(m_alpha);
        OstrelSettings alpha = m_service.deviceSettings();
        alpha.groupContainer = m_alpha.folder.path();
        alpha.deviceLabel = m_alpha.label;
        std::optional<FolderLock> held;
        held.emplace(alpha.storageFolder());
        Watch watch;
        watch.process.start(ostrelProgram(), {u"watch"_s, u"--interval"_s, u"1"_s});
        QVERIFY(watch.process.waitForStarted());
        use(m_beta);
        const CliRun sent = ostrel({u"send"_s, u"through"_s, u"the"_s, u"holder"_s});
        QCOMPARE(sent.code, 0);
        QThread::msleep(1500);
        watch.out += watch.process.readAllStandardOutput();
        QVERIFY(!watch.out.contains(sent.out.trimmed())); // nobody synced Alpha yet

        use(m_alpha);
        {
            Inbox holder(alpha, false);
            QCoro::waitFor(holder.syncNow());
            QVERIFY2(!holder.error(), qPrintable(holder.errorText()));
        }
        QVERIFY2(watch.waitForOutput(sent.out.trimmed()), watch.err.constData());
        QVERIFY(watch.out.contains("through the holder"));
        QCOMPARE(watch.interrupt(), 0);
    }

    // On a terminal, a join says how far it got; in a pipe it says nothing of the kind.
    void progressLines() {
        use(m_beta);
        QVERIFY(ostrel({u"sync"_s}).code == 0);
        const qsizetype onTheLine = ostrel({u"list"_s}).out.trimmed().split('\n').size();
        QVERIFY(onTheLine >= 5);

        Device gamma{u"Gamma"_s, {}};
        use(m_alpha);
        const CliRun code = ostrel({u"pair-code"_s});
        QCOMPARE(code.code, 0);
        use(gamma);
        const CliRun joined =
            ostrelOnTerminal({u"join"_s, QString::fromUtf8(code.out.trimmed()), u"--yes"_s});
        QVERIFY2(joined.code == 0, joined.terminal.constData());
        const QByteArray all = QByteArray::number(onTheLine);
        QVERIFY2(joined.terminal.contains(QByteArray("received 1 of " + all)), joined.terminal.constData());
        QVERIFY2(joined.terminal.contains(QByteArray("received " + all + " of " + all)),
                 joined.terminal.constData());
        QVERIFY(joined.terminal.endsWith("\r\x1b[K")); // the line is cleared when done

        Device delta{u"Delta"_s, {}};
        QVERIFY(join(delta));
        QVERIFY(!m_lastJoin.err.contains("received"));

        // A picture: reading, normalising and uploading it.
        use(gamma);
        QTemporaryDir files;
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(files.filePath(u"p.bmp"_s)));
        const CliRun shown =
            ostrelOnTerminal({u"send"_s, u"--image"_s, files.filePath(u"p.bmp"_s)}, {}, cliStdin | cliStderr);
        QVERIFY2(shown.code == 0, shown.terminal.constData());
        QVERIFY2(shown.terminal.contains("normalising the image (180 KB)"), shown.terminal.constData());
        QVERIFY2(shown.terminal.contains("uploading "), shown.terminal.constData());
        const CliRun piped = ostrel({u"send"_s, u"--image"_s, files.filePath(u"p.bmp"_s)});
        QCOMPARE(piped.code, 0);
        QVERIFY2(!piped.err.contains("normalising") && !piped.err.contains("uploading"),
                 piped.err.constData());
    }

    void cleanupTestCase() { m_service.stop(); }

private:
    void use(Device& device) {
        qputenv("OSTREL_GROUP_CONTAINER", device.folder.path().toUtf8());
        qputenv("OSTREL_DEVICE_LABEL", device.label.toUtf8());
    }

    // `device` joins Alpha's line with a fresh code, without a terminal.
    bool join(Device& device) {
        use(m_alpha);
        const CliRun code = ostrel({u"pair-code"_s});
        if (code.code != 0)
            return false;
        use(device);
        m_lastJoin = ostrel({u"join"_s, QString::fromUtf8(code.out.trimmed()), u"--yes"_s});
        if (m_lastJoin.code != 0)
            qWarning("join: %s", m_lastJoin.err.constData());
        return m_lastJoin.code == 0;
    }

    QTemporaryDir m_config;
    LocalService m_service;
    Device m_alpha{u"Alpha"_s, {}};
    Device m_beta{u"Beta"_s, {}};
    CliRun m_lastJoin;
};

QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cli_watch.moc"
