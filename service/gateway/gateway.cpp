#include "gateway.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace ostrel::gateway {

namespace {

const char* const pendingProperty = "ostrelPendingBytes";
const char* const rejectedProperty = "ostrelRejected";

// Compares without an early exit, so the time taken says nothing about where a guess went wrong.
bool sameKey(const QByteArray& a, const QByteArray& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0 && !b.isEmpty();
}

QByteArray mediaType(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

} // namespace

Gateway::Gateway(GatewaySettings settings, QObject* parent)
    : QAbstractHttpServer(parent), m_settings(std::move(settings)) {
    m_pool.setMaxThreadCount(std::max(1, m_settings.workers));
    m_pool.setExpiryTimeout(-1); // each worker keeps its database connection
}

Gateway::~Gateway() {
    m_pool.waitForDone();
}

quint16 Gateway::listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls) {
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    // Seen before the HTTP layer sees the socket, so this guard reads every chunk first.
    connect(server, &QSslServer::startedEncryptionHandshake, this, &Gateway::watchBodySize);
    if (!server->listen(address, port)) {
        qWarning("ostrel-service: cannot listen on port %u: %s", unsigned(port),
                 qPrintable(server->errorString()));
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

// The HTTP layer keeps a whole request in memory before it hands it over. A request that grows past the
// limit is answered 413 at once and the connection closed, so nobody can fill the memory.
void Gateway::watchBodySize(QSslSocket* socket) {
    connect(socket, &QIODevice::readyRead, this, [this, socket] {
        if (socket->property(rejectedProperty).toBool()) {
            if (socket->isTransactionStarted())
                socket->commitTransaction();
            socket->readAll();
            return;
        }
        const qint64 pending = socket->property(pendingProperty).toLongLong() + socket->bytesAvailable();
        socket->setProperty(pendingProperty, pending);
        if (pending <= m_settings.maxBody + 64 * 1024) // room for the request line and headers
            return;
        socket->setProperty(rejectedProperty, true);
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->readAll();
        send(socket,
             gatewayError(413,
                          QStringLiteral("Request body is larger than %1 bytes.").arg(m_settings.maxBody)),
             true);
        // The HTTP layer may have let go of the socket by now; make sure it goes away.
        QTimer::singleShot(30000, socket, [socket] { socket->deleteLater(); });
    });
}

bool Gateway::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (socket->property(rejectedProperty).toBool())
        return true;
    const bool close = request.value("connection").toLower().contains("close");
    const QString path = request.url().path();
    if (!path.startsWith(u"/rest/v1/")) {
        send(socket, gatewayError(404, QStringLiteral("no Route matched with those values")), close);
        return true;
    }
    const QByteArray apikey = request.value("apikey");
    if (apikey.isEmpty()) {
        HttpReply r = gatewayError(401, QStringLiteral("No API key found in request"));
        send(socket, r, close);
        return true;
    }
    if (!sameKey(apikey, m_settings.apikey)) {
        send(socket, gatewayError(401, QStringLiteral("Invalid API key")), close);
        return true;
    }
    const std::optional<QString> name = rpcFunctionName(path);
    if (!name) {
        send(socket, gatewayError(404, QStringLiteral("Only POST /rest/v1/rpc/<function> is served here.")),
             close);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Post) {
        send(socket, gatewayError(405, QStringLiteral("Functions are called with POST.")), close);
        return true;
    }
    const QByteArray body = request.body();
    if (body.size() > m_settings.maxBody) {
        send(socket,
             gatewayError(413,
                          QStringLiteral("Request body is larger than %1 bytes.").arg(m_settings.maxBody)),
             close);
        return true;
    }
    const QByteArray type = mediaType(request.value("content-type"));
    if (!type.isEmpty() && type != "application/json") {
        send(socket,
             {415, errorObject(QStringLiteral("PGRST107"),
                               QStringLiteral("The request body must be sent as application/json."))},
             close);
        return true;
    }
    BodyKeys keys = bodyKeys(body);
    if (keys.error) {
        send(socket, *keys.error, close);
        return true;
    }

    QPointer<QTcpSocket> target(socket);
    const DatabaseSettings database = m_settings.database;
    m_pool.start([this, target, database, name = *name, keys = std::move(keys.keys), body, close] {
        HttpReply reply = callFunction(database, name, keys, body);
        QMetaObject::invokeMethod(
            this,
            [this, target, reply = std::move(reply), close] {
                if (target)
                    send(target, reply, close);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void Gateway::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    send(socket, gatewayError(404, QStringLiteral("no Route matched with those values")), false);
}

void Gateway::send(QTcpSocket* socket, const HttpReply& reply, bool close) {
    if (reply.status >= 500)
        qWarning("ostrel-service: %d %s", reply.status, reply.body.constData());
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (reply.status != 204)
        head += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(reply.body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->setProperty(pendingProperty, qint64(0));
    socket->write(head);
    if (reply.status != 204)
        socket->write(reply.body);
    if (close)
        socket->disconnectFromHost();
}

} // namespace ostrel::gateway
