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
const char* const headProperty = "ostrelHead";
const char* const headDoneProperty = "ostrelHeadDone";
const char* const discardProperty = "ostrelDiscard";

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

// The HTTP layer keeps a whole request in memory before it hands it over, and it does not answer
// "Expect: 100-continue". This watch sees every chunk first. A request that declares or reaches a body
// over the limit is answered 413 at once; the rest of its body is read and thrown away (so that the
// client, still sending, gets to read the answer) and the connection is closed after it, so nobody can
// fill the memory. A client that waits for "100 Continue" gets it.
void Gateway::watchBodySize(QSslSocket* socket) {
    connect(socket, &QIODevice::readyRead, this, [this, socket] {
        if (socket->property(rejectedProperty).toBool()) {
            if (socket->isTransactionStarted())
                socket->commitTransaction();
            const qint64 left = socket->property(discardProperty).toLongLong() - socket->readAll().size();
            socket->setProperty(discardProperty, left);
            if (left <= 0)
                socket->disconnectFromHost();
            return;
        }
        const qint64 fresh = socket->bytesAvailable();
        const qint64 pending = socket->property(pendingProperty).toLongLong() + fresh;
        socket->setProperty(pendingProperty, pending);
        const qint64 headRoom = 64 * 1024; // for the request line and headers
        qint64 discard = pending > m_settings.maxBody + headRoom ? m_settings.maxBody : 0;
        if (discard == 0 && !socket->property(headDoneProperty).toBool()) {
            // The HTTP layer has read what came before, so what is unread now is new.
            QByteArray head = socket->property(headProperty).toByteArray() + socket->peek(fresh);
            const RequestHead h = inspectHead(head);
            if (h.complete || head.size() > headRoom) {
                socket->setProperty(headDoneProperty, true);
                if (h.contentLength > m_settings.maxBody)
                    discard = h.contentLength - (head.size() - head.indexOf("\r\n\r\n") - 4);
                else if (h.expectContinue && !h.malformed)
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                head.clear();
            }
            socket->setProperty(headProperty, head);
        }
        if (discard == 0)
            return;
        socket->setProperty(rejectedProperty, true);
        // At most twice the limit is read and dropped; whoever sends more is cut off.
        socket->setProperty(discardProperty, std::min(discard, 2 * m_settings.maxBody));
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->readAll();
        send(socket,
             gatewayError(413,
                          QStringLiteral("Request body is larger than %1 bytes.").arg(m_settings.maxBody)),
             true, false);
        // A client that stops sending halfway is not waited for.
        QTimer::singleShot(30000, socket, [socket] { socket->disconnectFromHost(); });
        QTimer::singleShot(60000, socket, [socket] { socket->deleteLater(); });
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

void Gateway::send(QTcpSocket* socket, const HttpReply& reply, bool close, bool closeNow) {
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
    // The next request starts after this reply.
    socket->setProperty(pendingProperty, qint64(0));
    socket->setProperty(headProperty, QByteArray());
    socket->setProperty(headDoneProperty, false);
    socket->write(head);
    if (reply.status != 204)
        socket->write(reply.body);
    if (close && closeNow)
        socket->disconnectFromHost();
}

} // namespace ostrel::gateway
