// `ostrel` against the real local service (Postgres behind the HTTPS gateway, with its own CA): the
// exit statuses and words for a refused key, a disconnected device, an untrusted certificate, a
// service other than the registered one, and a join that would give a line two devices one label.

#include "clirunner.h"
#include "localservice.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {
LocalService* service = nullptr;

// One device: a storage folder and settings of its own, the local service's settings unless changed.
class Device {
public:
    explicit Device(const QString& label) {
        for (auto it = service->settings.cbegin(); it != service->settings.cend(); ++it)
            settings.insert(it.key(), it.value());
        settings.insert(u"OSTREL_DEVICE_LABEL"_qs, label);
        settings.insert(u"OSTREL_GROUP_CONTAINER"_qs, dir.path());
        settings.insert(u"XDG_CONFIG_HOME"_qs, dir.path() + u"/config"_qs);
        settings.insert(u"XDG_RUNTIME_DIR"_qs, dir.path());
    }

    CliRun run(const QStringList& args) const {
        // The child inherits the environment as it is when started: set it, start, put it back.
        QProcessEnvironment saved = QProcessEnvironment::systemEnvironment();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().toUtf8().constData());
            else
                qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
        }
        const CliRun r = ostrel(args);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            if (saved.contains(it.key()))
                qputenv(it.key().toUtf8().constData(), saved.value(it.key()).toUtf8());
            else
                qunsetenv(it.key().toUtf8().constData());
        }
        return r;
    }
    QString folder() const { return dir.path() + u"/Ostrel Public"_qs; }

    QMap<QString, QString> settings; // a null value unsets the variable

private:
    QTemporaryDir dir;
};

// Everything the command wrote, for the checks and their failure messages.
QByteArray said(const CliRun& r) {
    return QByteArray(r.out).append(r.err);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestCliService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        service = new LocalService;
        QVERIFY2(service->start(), "the local service did not start (scripts/service)");
    }
    void cleanupTestCase() {
        if (service)
            service->stop();
        delete service;
        service = nullptr;
    }

    // A refused publishable key is status 4 wherever the service is asked, and says which setting.
    void refusedKey_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("registeredFirst");
        QTest::newRow("status, registered") << QStringList{u"status"_qs} << true;
        QTest::newRow("send, registered") << QStringList{u"send"_qs, u"hello"_qs} << true;
        QTest::newRow("devices, registered (no pass)") << QStringList{u"devices"_qs} << true;
        QTest::newRow("pair-code, registered") << QStringList{u"pair-code"_qs} << true;
        QTest::newRow("status, registering") << QStringList{u"status"_qs} << false;
        QTest::newRow("devices, registering") << QStringList{u"devices"_qs} << false;
    }
    void refusedKey() {
        QFETCH(QStringList, args);
        QFETCH(bool, registeredFirst);
        Device d(u"Desk"_qs);
        if (registeredFirst)
            QCOMPARE(d.run({u"status"_qs}).code, 0);
        d.settings.insert(u"OSTREL_PUBLISHABLE_KEY"_qs, u"sb_publishable_wrong"_qs);
        const CliRun r = d.run(args);
        QVERIFY2(r.code == 4, said(r).constData());
        QVERIFY2(said(r).contains("OSTREL_PUBLISHABLE_KEY"), said(r).constData());
    }

    // A device the line disconnected: status 4 for a pass and for the lock-free device list alike.
    void disconnectedDevice_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("status") << QStringList{u"status"_qs};
        QTest::newRow("send") << QStringList{u"send"_qs, u"still here"_qs};
        QTest::newRow("devices") << QStringList{u"devices"_qs};
    }
    void disconnectedDevice() {
        QFETCH(QStringList, args);
        Device a(u"Alpha"_qs);
        Device b(u"Beta"_qs);
        QCOMPARE(b.run({u"status"_qs}).code, 0);
        const CliRun code = a.run({u"pair-code"_qs});
        QCOMPARE(code.code, 0);
        QCOMPARE(b.run({u"join"_qs, QString::fromUtf8(code.out.trimmed()), u"--yes"_qs}).code, 0);
        QCOMPARE(a.run({u"disconnect"_qs, u"Beta"_qs}).code, 0);
        const CliRun r = b.run(args);
        QVERIFY2(r.code == 4, said(r).constData());
    }

    void untrustedCertificate() {
        Device d(u"Desk"_qs);
        d.settings.insert(u"OSTREL_CA_FILE"_qs, QString()); // the local CA is not trusted now
        const CliRun r = d.run({u"status"_qs});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains("OSTREL_CA_FILE"), r.out.constData());

        QTemporaryDir dir;
        const QString notPem = dir.filePath(u"ca.pem"_qs);
        QFile f(notPem);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a certificate\n");
        f.close();
        d.settings.insert(u"OSTREL_CA_FILE"_qs, notPem);
        const CliRun unreadable = d.run({u"status"_qs});
        QCOMPARE(unreadable.code, 1);
        QVERIFY2(unreadable.out.contains("OSTREL_CA_FILE"), unreadable.out.constData());
    }

    // Settings that name another service than the registered one are said, not silently ignored.
    void settingsNameAnotherService() {
        Device d(u"Desk"_qs);
        QCOMPARE(d.run({u"status"_qs}).code, 0);
        const QByteArray connection = fileBytes(d.folder() + u"/connection.json"_qs);
        const QString registered = service->settings.value(u"OSTREL_SERVICE_URL"_qs);
        const QString other = u"https://elsewhere."_qs + service->settings.value(u"OSTREL_SERVICE_DOMAIN"_qs);
        d.settings.insert(u"OSTREL_SERVICE_URL"_qs, other);
        for (const QStringList& args : {QStringList{u"status"_qs}, QStringList{u"devices"_qs}}) {
            const CliRun r = d.run(args);
            QCOMPARE(r.code, 1);
            const QByteArray all = said(r);
            QVERIFY2(all.contains(registered.toUtf8()) && all.contains(other.toUtf8()), all.constData());
            QVERIFY2(all.contains("connection.json"), all.constData());
        }
        QCOMPARE(fileBytes(d.folder() + u"/connection.json"_qs), connection);
        // Back to the registered service: all is well again.
        d.settings.insert(u"OSTREL_SERVICE_URL"_qs, registered);
        QCOMPARE(d.run({u"status"_qs}).code, 0);
    }

    void noServiceSettings() {
        Device d(u"Desk"_qs);
        d.settings.insert(u"OSTREL_SERVICE_URL"_qs, QString());
        d.settings.insert(u"OSTREL_PUBLISHABLE_KEY"_qs, QString());
        const CliRun r = d.run({u"status"_qs});
        QCOMPARE(r.code, 1);
        for (const char* word :
             {"not set up", "OSTREL_SERVICE_URL", "OSTREL_PUBLISHABLE_KEY", "serviceURL", "publishableKey"})
            QVERIFY2(r.out.contains(word), r.out.constData());
        QVERIFY2(r.err.contains("eval \"$(scripts/service env)\""), r.err.constData());
        QVERIFY(!QFile::exists(d.folder() + u"/connection.json"_qs));
    }

    // Two devices with one label on a line would each take the other's items for its own.
    void joinRefusesATakenLabel() {
        Device a(u"Desk"_qs);
        Device b(u"Desk"_qs);
        QCOMPARE(b.run({u"send"_qs, u"kept on b"_qs}).code, 0);
        const CliRun code = a.run({u"pair-code"_qs});
        QCOMPARE(code.code, 0);
        const CliRun refused = b.run({u"join"_qs, QString::fromUtf8(code.out.trimmed()), u"--yes"_qs});
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.out.contains("OSTREL_DEVICE_LABEL"), refused.out.constData());
        QVERIFY(b.run({u"list"_qs}).out.contains("kept on b")); // nothing was replaced

        // With a label of its own the same code still works, and the line lists the new label.
        b.settings.insert(u"OSTREL_DEVICE_LABEL"_qs, u"Laptop"_qs);
        const CliRun joined = b.run({u"join"_qs, QString::fromUtf8(code.out.trimmed()), u"--yes"_qs});
        QVERIFY2(joined.code == 0, said(joined).constData());
        const CliRun devices = a.run({u"devices"_qs});
        QVERIFY2(devices.out.contains("\tLaptop") && devices.out.contains("\tDesk"), devices.out.constData());
    }
};

QTEST_GUILESS_MAIN(TestCliService)
#include "tst_cli_service.moc"
