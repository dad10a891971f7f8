// Devices killed with SIGKILL while they save, upload, receive and acknowledge, against the real
// local service: after every kill and every finished pass, nothing is lost or duplicated and nothing
// is acknowledged before the receiver's history holds it. bench/sync/crash-long runs the same series
// a thousand kills long.

#include "crashline.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// The service named by the environment (scripts/test starts one), else a private instance.
class PrivateService {
public:
    ~PrivateService() {
        if (started)
            script(QStringLiteral("stop"));
    }
    bool start() {
        env.insert(QStringLiteral("OSTREL_SERVICE_STATE"), state.path());
        if (QFile::exists(QStringLiteral(OSTREL_GATEWAY)))
            env.insert(QStringLiteral("OSTREL_SERVICE_BIN"), QStringLiteral(OSTREL_GATEWAY));
        if (script(QStringLiteral("start")).isNull())
            return false;
        started = true;
        static const QRegularExpression line(QStringLiteral("^export (\\w+)='(.*)'$"));
        for (const QString& l : script(QStringLiteral("env")).split(u'\n')) {
            const auto m = line.match(l);
            if (m.hasMatch())
                qputenv(m.captured(1).toUtf8().constData(), m.captured(2).toUtf8());
        }
        return qEnvironmentVariableIsSet("OSTREL_DATABASE_URL");
    }

private:
    QString script(const QString& command) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/scripts/service"), {command});
        p.waitForFinished(180000);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("scripts/service %s: %s", qPrintable(command), p.readAllStandardError().constData());
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir state{QDir::tempPath() + QStringLiteral("/ostrel-crash-sync-XXXXXX")};
    bool started = false;
};
} // namespace

class TestCrashSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("OSTREL_SERVICE_URL") ||
            qEnvironmentVariableIsEmpty("OSTREL_DATABASE_URL")) {
            service = std::make_unique<PrivateService>();
            QVERIFY2(service->start(), "the local service did not start");
        }
    }

    void killedDevicesLoseNothing() {
        CrashLine line{QStringLiteral(CRASH_SYNCER)};
        QString why;
        QVERIFY2(line.setUp(&why), qPrintable(why));
        // Forty items a round: a full run of 32 and a short one, each written before it is acknowledged.
        const CrashRound plan{
            .items = 40, .savingKills = 2, .uploadingKills = 1, .receivingKills = 6, .acknowledgingKills = 2};
        for (int i = 0; i < 3; ++i)
            line.round(plan);

        const CrashFigures& f = line.figures();
        qInfo("seed %u; kills: saving %d, uploading %d, receiving %d, acknowledging %d; %d items, %d checks",
              f.seed, f.kills.value(QStringLiteral("saving")), f.kills.value(QStringLiteral("uploading")),
              f.kills.value(QStringLiteral("receiving")), f.kills.value(QStringLiteral("acknowledging")),
              f.items, f.checks);
        QVERIFY2(f.faults.isEmpty(), qPrintable(f.faults.join(u'\n')));
        QCOMPARE(f.losses, 0);
        QCOMPARE(f.duplicates, 0);
        // The kills did land in the work that is checked, and all of it got done in the end.
        QVERIFY(f.kills.value(QStringLiteral("receiving")) > 0);
        QVERIFY(f.kills.value(QStringLiteral("acknowledging")) > 0);
        QVERIFY(f.items >= 3 * plan.items);
        QCOMPARE(f.received, f.items);
    }

private:
    std::unique_ptr<PrivateService> service;
};

QTEST_GUILESS_MAIN(TestCrashSync)
#include "tst_crashsync.moc"
