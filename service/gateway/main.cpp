// ostrel-service --cert FILE --key FILE --apikey-file FILE --database CONNINFO [--listen ADDRESS]
//                [--port N] [--port-file FILE] [--workers N] [--max-body BYTES]
//                [--request-timeout MS] [--idle-timeout MS] [--realtime-silence MS]
//                [--max-connections N] [--max-connections-per-address N]
#include "gateway.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>
#include <cstdio>
#include <sys/resource.h>

using namespace ostrel::gateway;

namespace {

// Exit code 2 stands for bad options or unusable files; a failure to listen returns 1 from main()
// instead. As this never returns, callers need no branch after it and can rely on the value they
// just checked.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "ostrel-service: %s\n", qPrintable(message));
    std::exit(2);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

} // namespace

// Options, files and TLS settings are all checked before the Gateway is built, so a wrong setting
// ends the process before a port is opened.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local HTTPS front of the Ostrel hosted service."));
    parser.addHelpOption();
    // The default texts given to these options are what runs, not the initial values in
    // GatewaySettings: each numeric field there is overwritten from the parser below. A changed
    // default has to be changed in both places, and in the help text.
    const QCommandLineOption listen(u"listen"_qs, u"Address to listen on (default 127.0.0.1)."_qs,
                                    u"address"_qs, u"127.0.0.1"_qs);
    const QCommandLineOption port(u"port"_qs, u"Port (0 picks a free one)."_qs, u"port"_qs, u"0"_qs);
    const QCommandLineOption portFile(u"port-file"_qs, u"Write the port here once listening."_qs, u"file"_qs);
    const QCommandLineOption cert(u"cert"_qs, u"TLS certificate chain (PEM)."_qs, u"file"_qs);
    const QCommandLineOption key(u"key"_qs, u"TLS private key (PEM)."_qs, u"file"_qs);
    const QCommandLineOption apikeyFile(u"apikey-file"_qs, u"File holding the publishable key."_qs,
                                        u"file"_qs);
    const QCommandLineOption database(
        u"database"_qs, u"libpq connection string of the gateway's login role."_qs, u"conninfo"_qs);
    const QCommandLineOption workers(u"workers"_qs, u"Database connections (default 10)."_qs, u"n"_qs,
                                     u"10"_qs);
    const QCommandLineOption maxBody(u"max-body"_qs, u"Largest request body in bytes (default 64 MiB)."_qs,
                                     u"bytes"_qs, QString::number(64 * 1024 * 1024));
    const QCommandLineOption requestTimeout(
        u"request-timeout"_qs,
        u"Milliseconds a client has for a request's head, and a body may stall (default 30000)."_qs, u"ms"_qs,
        u"30000"_qs);
    const QCommandLineOption idleTimeout(u"idle-timeout"_qs,
                                         u"Milliseconds an idle connection is kept open (default 60000)."_qs,
                                         u"ms"_qs, u"60000"_qs);
    const QCommandLineOption realtimeSilence(
        u"realtime-silence"_qs,
        u"Milliseconds a realtime websocket may stay silent before it is closed (default 60000)."_qs,
        u"ms"_qs, u"60000"_qs);
    const QCommandLineOption maxConnections(
        u"max-connections"_qs, u"Connections open at once, TLS handshakes included (default 1024)."_qs,
        u"n"_qs, u"1024"_qs);
    const QCommandLineOption maxPerAddress(
        u"max-connections-per-address"_qs,
        u"Connections open at once from one IPv4 address or IPv6 /64 (default 128)."_qs, u"n"_qs, u"128"_qs);
    parser.addOptions({listen, port, portFile, cert, key, apikeyFile, database, workers, maxBody,
                       requestTimeout, idleTimeout, realtimeSilence, maxConnections, maxPerAddress});
    // Handles --help and unknown options by itself and exits the process for them, so the code
    // below sees only options that were declared.
    parser.process(app);

    // The parser knows no mandatory options, so the four without a usable default are checked by
    // hand.
    for (const QCommandLineOption* required : {&cert, &key, &apikeyFile, &database}) {
        if (!parser.isSet(*required))
            fail(QStringLiteral("--%1 is required").arg(required->names().constFirst()));
    }

    GatewaySettings settings;
    // Trimming removes the line break that editors leave at the end of a file, which would
    // otherwise become part of the key. A file of nothing but white space counts as empty and is
    // refused.
    settings.apikey = readFile(parser.value(apikeyFile)).trimmed();
    if (settings.apikey.isEmpty())
        fail(QStringLiteral("the publishable key file is empty"));
    settings.database.conninfo = parser.value(database).toUtf8();
    bool ok = false;
    // Text that is no number yields 0 with ok false. Testing ok as well keeps the message right
    // for both bad text and a number outside the range.
    settings.workers = parser.value(workers).toInt(&ok);
    if (!ok || settings.workers < 1 || settings.workers > 64)
        fail(QStringLiteral("--workers must be 1 to 64"));
    // Read as 64 bits because a body limit may exceed an int: 3 GiB is 3221225472, above
    // 2147483647.
    settings.maxBody = parser.value(maxBody).toLongLong(&ok);
    if (!ok || settings.maxBody < 1)
        fail(QStringLiteral("--max-body must be a positive number"));

    // Each pair ties an option to the field it fills, so one check serves them all and the message
    // takes its name from the option. The field is written before it is checked, which is harmless
    // because fail() ends the process. A new timeout needs only another pair here, besides its
    // option.
    for (const auto& [option, target] : {std::pair{&requestTimeout, &settings.requestTimeoutMs},
                                         std::pair{&idleTimeout, &settings.idleTimeoutMs},
                                         std::pair{&realtimeSilence, &settings.realtimeSilenceMs}}) {
        *target = parser.value(*option).toInt(&ok);
        if (!ok || *target < 1)
            fail(QStringLiteral("--%1 must be a positive number of milliseconds")
                     .arg(option->names().constFirst()));
    }
    for (const auto& [option, target] : {std::pair{&maxConnections, &settings.maxConnections},
                                         std::pair{&maxPerAddress, &settings.maxConnectionsPerAddress}}) {
        *target = parser.value(*option).toInt(&ok);
        if (!ok || *target < 1)
            fail(QStringLiteral("--%1 must be a positive number").arg(option->names().constFirst()));
    }
    // Each connection is a file descriptor: take all the system allows (running out is survived, too).
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // The order in the file is kept, and the server's own certificate has to come first, followed
    // by the intermediates that lead to its issuer.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readFile(parser.value(cert)), QSsl::Pem);
    if (chain.isEmpty())
        fail(QStringLiteral("no certificate in %1").arg(parser.value(cert)));
    // QSslKey has to be told the algorithm and is null when it cannot read the key, so RSA is
    // tried first and elliptic curve next. Only when both fail is the file refused.
    QSslKey privateKey(readFile(parser.value(key)), QSsl::Rsa, QSsl::Pem);
    if (privateKey.isNull())
        privateKey = QSslKey(readFile(parser.value(key)), QSsl::Ec, QSsl::Pem);
    if (privateKey.isNull())
        fail(QStringLiteral("cannot read the private key in %1").arg(parser.value(key)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKey);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    // TLS 1.2 and 1.3, and under 1.2 only suites with an ephemeral key exchange (forward secrecy).
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCipher> ciphers;
    // TLS 1.3 suites do not name a key exchange, so they are admitted by protocol. Under 1.2 the
    // name decides: ECDHE-RSA-AES128-GCM-SHA256 stays, while AES128-GCM-SHA256, which has no
    // ephemeral exchange, is dropped.
    for (const QSslCipher& c : QSslConfiguration::supportedCiphers()) {
        if (c.protocol() == QSsl::TlsV1_3 || c.name().startsWith(u"ECDHE-") || c.name().startsWith(u"DHE-"))
            ciphers << c;
    }
    tls.setCiphers(ciphers);

    // Only a literal address is understood; a host name such as "localhost" is not looked up and
    // gives a null address.
    const QHostAddress address(parser.value(listen));
    if (address.isNull())
        fail(QStringLiteral("--listen needs an IP address"));
    const quint16 wanted = quint16(parser.value(port).toUInt(&ok));
    if (!ok)
        fail(QStringLiteral("--port must be a number"));

    // The settings are passed by value, so they must be complete here. Being declared after app,
    // the gateway is also destroyed before it, while Qt's application object still exists.
    Gateway gateway(settings);
    const quint16 bound = gateway.listenTls(address, wanted, tls);
    if (bound == 0)
        return 1;
    // Written only after listening succeeded, so whoever waits for the file can connect as soon as
    // it appears. QSaveFile writes to a temporary file and renames it on commit, so a reader never
    // finds half a number. With --port 0 this is how another program learns the port that was
    // picked.
    if (parser.isSet(portFile)) {
        QSaveFile f(parser.value(portFile));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(bound) + '\n') < 0 || !f.commit())
            fail(QStringLiteral("cannot write %1").arg(parser.value(portFile)));
    }
    std::fprintf(stderr, "ostrel-service: listening on https://%s:%u\n", qPrintable(address.toString()),
                 unsigned(bound));
    return app.exec();
}
