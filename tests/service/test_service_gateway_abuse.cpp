// The local gateway against clients that hold on to what it has: sockets that never finish their TLS
// handshake, bodies that trickle in for ever, pipelined requests whose answers are never read, and
// more connections than the process may open. Each case runs a gateway of its own (the real binary,
// real TLS, the real database) with the options it needs, and ends with a normal call answered.
#include "rawhttp.h"
#include "serviceclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCipher>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The gateway process: started with the test's certificate and options, stopped with the object.
class OwnGateway {
public:
    OwnGateway(const QTemporaryDir& dir, const QByteArray& database, const QStringList& options,
               int openFiles = 0) {
        m_portFile = dir.filePath(u"port-%1"_qs.arg(++s_count));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (openFiles > 0) {
            m_process.setChildProcessModifier([openFiles] {
                const rlimit files{rlim_t(openFiles), rlim_t(openFiles)};
                setrlimit(RLIMIT_NOFILE, &files);
            });
        }
        m_process.start(QStringLiteral(OSTREL_SERVICE_BINARY),
                        QStringList{u"--cert"_qs, dir.filePath(u"cert.pem"_qs), u"--key"_qs,
                                    dir.filePath(u"key.pem"_qs), u"--apikey-file"_qs,
                                    dir.filePath(u"apikey"_qs), u"--database"_qs, QString::fromUtf8(database),
                                    u"--port-file"_qs, m_portFile} +
                            options);
        m_process.waitForStarted();
    }
    ~OwnGateway() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    // The port once it listens, 0 if it did not.
    quint16 port() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && m_process.state() == QProcess::Running) {
            QFile f(m_portFile);
            if (f.open(QIODevice::ReadOnly)) {
                if (const quint16 p = quint16(f.readAll().trimmed().toUInt()); p != 0)
                    return p;
            }
            QThread::msleep(50);
        }
        return 0;
    }
    qint64 pid() const { return m_process.processId(); }
    // Resident memory in KiB, from /proc.
    qint64 residentKiB() const {
        QFile status(u"/proc/%1/status"_qs.arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }
    // User and system time used so far, in clock ticks, from /proc.
    qint64 cpuTicks() const {
        QFile stat(u"/proc/%1/stat"_qs.arg(pid()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
    }

private:
    static inline int s_count = 0;
    QProcess m_process;
    QString m_portFile;
};

const QList<QByteArray> helperSql = {
    R"SQL(create or replace function public.ostrel_gwa_big(p_n integer) returns text language sql
    as $$ select pg_catalog.repeat('x', p_n) $$)SQL",
    "grant execute on function public.ostrel_gwa_big(integer) to anon"};

// Plain TCP connections that never say anything, not even the start of a handshake.
std::vector<std::unique_ptr<QTcpSocket>> silentSockets(quint16 port, int n) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(u"127.0.0.1"_qs, port);
        s->waitForConnected(5000);
        sockets.push_back(std::move(s));
    }
    return sockets;
}

} // namespace

class ServiceGatewayAbuseTest : public QObject {
    Q_OBJECT

    std::optional<ServiceEnvironment> env;
    std::unique_ptr<AdminDatabase> db;
    QTemporaryDir dir;
    const QByteArray apikey = "sb_publishable_abusetest";

    std::unique_ptr<OwnGateway> gateway(const QStringList& options, int openFiles = 0) {
        return std::make_unique<OwnGateway>(dir, env->databaseUrl, options, openFiles);
    }
    QByteArray call(const QString& function, const QByteArray& body) {
        return rpcRequest(u"127.0.0.1"_qs, apikey, function, body);
    }
    // A normal call through the whole stack (the database refuses the token): answered within the time.
    bool answersWithin(quint16 port, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        do {
            RawHttp c(u"127.0.0.1"_qs, port, QString());
            if (c.connected()) {
                c.send(call(u"ostrel_public_create"_qs, R"({"p_token":"no","p_name":"x"})"));
                if (const std::optional<RawReply> r = c.read(qMax(1000, timeoutMs - int(t.elapsed())));
                    r && r->status == 400)
                    return true;
            }
            QThread::msleep(100);
        } while (t.elapsed() < timeoutMs);
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QString problem;
        env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        db = std::make_unique<AdminDatabase>(env->databaseUrl);
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
        for (const QByteArray& sql : helperSql)
            QVERIFY2(db->exec(sql), qPrintable(db->lastError));
        QVERIFY(dir.isValid());
        QProcess openssl;
        openssl.start(u"openssl"_qs,
                      {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-days"_qs,
                       u"1"_qs, u"-subj"_qs, u"/CN=ostrel.localhost"_qs, u"-keyout"_qs,
                       dir.filePath(u"key.pem"_qs), u"-out"_qs, dir.filePath(u"cert.pem"_qs)});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile key(dir.filePath(u"apikey"_qs));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(apikey);
    }
    void cleanupTestCase() {
        if (db)
            db->exec("drop function if exists public.ostrel_gwa_big(integer)");
    }

    // Sockets that never begin their handshake hold no place once they are gone, however many there
    // were; while they are there, the caps per address and in total turn further ones away at once.
    void silentSocketsAndCaps_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("silent");
        QTest::addColumn<bool>("capped");
        QTest::newRow("40 silent, under the caps") << QStringList{} << 40 << false;
        QTest::newRow("per address") << QStringList{u"--max-connections-per-address"_qs, u"8"_qs} << 8
                                     << true;
        QTest::newRow("in total") << QStringList{u"--max-connections"_qs, u"8"_qs} << 8 << true;
    }
    void silentSocketsAndCaps() {
        QFETCH(QStringList, options);
        QFETCH(int, silent);
        QFETCH(bool, capped);
        auto g = gateway(options << u"--request-timeout"_qs << u"60000"_qs);
        const quint16 port = g->port();
        QVERIFY(port != 0);
        QVERIFY(answersWithin(port, 20000)); // the database connections are open
        QThread::msleep(500);                // the call's connection is gone
        auto sockets = silentSockets(port, silent);
        QThread::msleep(500);
        if (capped) {
            // One more is closed without a handshake.
            RawHttp over(u"127.0.0.1"_qs, port, QString());
            QVERIFY(!over.connected());
        }
        sockets.clear();
        QVERIFY(answersWithin(port, 5000));
    }

    // A body (or a chunked body's trailer) that never stalls long but never ends is cut at the
    // request's deadline: 408, and the connection closed.
    void tricklingRequestsAreCut_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("drip");
        QTest::newRow("body") << QByteArray("Content-Length: 1000000\r\n\r\n{") << QByteArray("          ");
        QTest::newRow("trailer") << QByteArray("Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n")
                                 << QByteArray("X-A: 1\r\n");
    }
    void tricklingRequestsAreCut() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, drip);
        auto g = gateway({u"--request-timeout"_qs, u"1000"_qs});
        const quint16 port = g->port();
        QVERIFY(port != 0);
        RawHttp c(u"127.0.0.1"_qs, port, QString());
        QVERIFY(c.connected());
        QElapsedTimer t;
        t.start();
        c.send("POST /rest/v1/rpc/ostrel_gwa_big HTTP/1.1\r\nHost: x\r\napikey: " + apikey +
               "\r\nContent-Type: application/json\r\n" + head);
        std::optional<RawReply> r;
        while (!r && t.elapsed() < 8000) {
            c.send(drip); // every 200 ms: never a stall of the request's timeout
            r = c.read(200);
        }
        QVERIFY2(r, "the request was never cut");
        QCOMPARE(r->status, 408);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(c.closedWithin(3000));
        QVERIFY(answersWithin(port, 5000));
    }

    // Two clients pipeline hundreds of requests for large answers and read none: the gateway stops
    // reading their requests instead of holding every answer.
    void unreadAnswersAreBounded() {
        auto g = gateway({u"--request-timeout"_qs, u"30000"_qs});
        const quint16 port = g->port();
        QVERIFY(port != 0);
        QVERIFY(answersWithin(port, 20000));
        const qint64 before = g->residentKiB();
        QVERIFY(before > 0);
        const int perConnection = 300;
        const QByteArray request = call(u"ostrel_gwa_big"_qs, R"({"p_n":1000000})"); // answers of 1 MB
        std::vector<std::unique_ptr<QSslSocket>> clients;
        for (int i = 0; i < 2; ++i) {
            auto s = std::make_unique<QSslSocket>();
            s->setPeerVerifyMode(QSslSocket::VerifyNone);
            s->setReadBufferSize(64 * 1024); // and reads no further: the answers pile up at the gateway
            s->connectToHostEncrypted(u"127.0.0.1"_qs, port);
            QVERIFY(s->waitForEncrypted(10000));
            clients.push_back(std::move(s));
        }
        // Everything is sent at once, as far as the gateway lets it in.
        for (auto& s : clients) {
            for (int i = 0; i < perConnection; ++i)
                s->write(request);
        }
        qint64 most = before;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            for (auto& s : clients)
                s->waitForBytesWritten(50);
            most = std::max(most, g->residentKiB());
            if (most - before > 600 * 1024)
                break; // every answer held: no need to wait for the rest
        }
        // 2 × 300 answers of 1 MB would be 600 MB; what may wait per connection is an answer for each
        // of the 8 requests read ahead, and 1 MiB unsent.
        qInfo("resident memory: %lld MiB more at most", (most - before) / 1024);
        QVERIFY2(most - before < 120 * 1024, qPrintable(u"%1 MiB more"_qs.arg((most - before) / 1024)));
        clients.clear();
        QVERIFY(answersWithin(port, 5000));
    }

    // Out of file descriptors, the gateway neither spins nor stops accepting: once the connections
    // have gone, it answers again.
    void recoversFromTheOpenFileLimit() {
        auto g = gateway({u"--max-connections"_qs, u"1000"_qs, u"--max-connections-per-address"_qs,
                          u"1000"_qs, u"--request-timeout"_qs, u"60000"_qs},
                         64);
        const quint16 port = g->port();
        QVERIFY(port != 0);
        QVERIFY(answersWithin(port, 20000));
        auto sockets = silentSockets(port, 90); // more than it can open: the rest wait in its backlog
        QThread::msleep(1000);
        const qint64 cpuBefore = g->cpuTicks();
        QThread::sleep(3);
        const qint64 spent = g->cpuTicks() - cpuBefore;
        // An accept loop retrying at once uses what the machine gives it of the 3 s (300 ticks at the
        // usual 100 a second); one that pauses uses next to nothing.
        QVERIFY2(spent < sysconf(_SC_CLK_TCK) / 4, qPrintable(u"%1 ticks"_qs.arg(spent)));
        sockets.clear();
        QVERIFY(answersWithin(port, 5000));
    }

    // TLS 1.2 only with an ephemeral key exchange; TLS 1.3 as it comes.
    void forwardSecretSuitesOnly_data() {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ECDHE") << u"ECDHE-RSA-AES128-GCM-SHA256"_qs << true;
        QTest::newRow("static RSA, GCM") << u"AES128-GCM-SHA256"_qs << false;
        QTest::newRow("static RSA, CBC") << u"AES256-SHA256"_qs << false;
    }
    void forwardSecretSuitesOnly() {
        QFETCH(QString, cipher);
        QFETCH(bool, accepted);
        auto g = gateway({});
        const quint16 port = g->port();
        QVERIFY(port != 0);
        QSslSocket s;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls.setProtocol(QSsl::TlsV1_2);
        const QSslCipher wanted(cipher);
        QVERIFY2(!wanted.isNull(), "the client's TLS library lacks the suite");
        tls.setCiphers({wanted});
        s.setSslConfiguration(tls);
        s.connectToHostEncrypted(u"127.0.0.1"_qs, port);
        QCOMPARE(s.waitForEncrypted(10000), accepted);
        if (accepted)
            QCOMPARE(s.sessionCipher().name(), cipher);
    }
};

QTEST_GUILESS_MAIN(ServiceGatewayAbuseTest)
#include "test_service_gateway_abuse.moc"
