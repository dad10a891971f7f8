/*
 * Accepts TLS connections, checks each HTTP request, and either runs it as a database function
 * call or turns its connection into a realtime websocket. A request that passes the checks in
 * handle() goes to a worker of m_pool, since callFunction() blocks, and its reply is queued back
 * to the gateway's own thread. Ticket numbers tie a reply to its request, and guarded pointers let
 * a connection vanish in the meantime. Websocket requests leave this path early: upgrade() makes
 * its own checks and hands the socket to the realtime hub.
 */
#include "gateway.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>
#include <QUrlQuery>

namespace ostrel::gateway {

namespace {

// Drops the parameters and the case: "Application/JSON; charset=utf-8" gives "application/json". A
// missing header stays empty, which handle() accepts.
QByteArray mediaType(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

// request.headers as the platform hands it to the database: every header by its lower-case name, and
// the client's address as the platform's edge sets it. Whatever a client claims in those address
// headers itself is replaced; X-Forwarded-For gets the address appended, as a proxy does.
QByteArray requestHeadersJson(const HttpRequest& request, const QHostAddress& peer) {
    QJsonObject o;
    for (const HttpHeader& h : request.headers) {
        const QString name = QString::fromLatin1(h.name);
        // Looked up by name rather than taken from h, so a header sent twice stores the same value
        // both times instead of the last one winning.
        const QString value = QString::fromUtf8(request.header(h.name));
        o.insert(name, value);
    }
    // An IPv4 client that reaches an IPv6 socket shows up as an IPv4-mapped IPv6 address; it is
    // turned back so the database sees the plain dotted form.
    QHostAddress address = peer;
    bool mapped = false;
    if (const quint32 v4 = address.toIPv4Address(&mapped); mapped)
        address = QHostAddress(v4);
    const QString ip = address.toString();
    o.insert(u"cf-connecting-ip"_qs, ip);
    o.insert(u"x-real-ip"_qs, ip);
    // Read from the object already filled above: a client's "a" becomes "a, <ip>", and without the
    // header the address stands alone.
    const QString forwarded = o.value(u"x-forwarded-for"_qs).toString();
    o.insert(u"x-forwarded-for"_qs, forwarded.isEmpty() ? ip : forwarded + u", "_qs + ip);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

Gateway::Gateway(GatewaySettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {
    // At least one thread, as a pool with none would leave calls queued without an answer.
    m_pool.setMaxThreadCount(std::max(1, m_settings.workers));
    m_pool.setExpiryTimeout(-1); // each worker keeps its database connection
    RealtimeSettings realtime;
    realtime.conninfo = m_settings.database.conninfo;
    realtime.silenceMs = m_settings.realtimeSilenceMs;
    m_realtime = new RealtimeHub(realtime, this);
    m_realtime->start();
}

Gateway::~Gateway() {
    // Running calls use this object to post their replies, so they must end before it goes.
    // Replies still queued by then are dropped by Qt along with the object.
    m_pool.waitForDone();
}

// Returns the port actually bound, which matters when port is 0 and the system picks one; a return
// of 0 means listening failed.
quint16 Gateway::listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls) {
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    // A client that never finishes its handshake is not waited for either.
    server->setHandshakeTimeout(m_settings.requestTimeoutMs);
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
        // One signal may stand for several waiting connections, so the queue is drained each time.
        while (server->hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(server->nextPendingConnection());
            if (!socket)
                continue;
            ConnectionSettings cs;
            cs.maxBody = m_settings.maxBody;
            cs.requestTimeoutMs = m_settings.requestTimeoutMs;
            cs.idleTimeoutMs = m_settings.idleTimeoutMs;
            // Taken now and kept by value, because a socket no longer reports its peer once it has
            // disconnected.
            const QHostAddress peer = socket->peerAddress();
            auto* connection = new HttpConnection(socket, cs, this);
            QPointer<HttpConnection> guard(connection);
            connect(connection, &HttpConnection::requestReady, this,
                    [this, guard, peer](quint64 ticket, const HttpRequest& request) {
                        handle(guard, peer, ticket, request);
                    });
        }
    });
    if (!server->listen(address, port)) {
        qWarning("ostrel-service: cannot listen on port %u: %s", unsigned(port),
                 qPrintable(server->errorString()));
        delete server;
        return 0;
    }
    return server->serverPort();
}

// The checks run in order and the first that fails answers: route, API key, authorization,
// function name, method, schema, content type, body. Only a request that passes them all costs a
// worker and a database call.
void Gateway::handle(QPointer<HttpConnection> connection, const QHostAddress& peer, quint64 ticket,
                     const HttpRequest& request) {
    const auto answer = [&](const HttpReply& reply) {
        if (connection)
            connection->respond(ticket, reply);
    };
    const QString path = QUrl::fromEncoded(request.target).path();
    // Branches off before the key check below, because a websocket request may carry its key in
    // the query instead of a header.
    if (path == u"/realtime/v1/websocket") {
        if (connection)
            upgrade(connection, ticket, request);
        return;
    }
    if (!path.startsWith(u"/rest/v1/"))
        return answer(gatewayError(404, QStringLiteral("no Route matched with those values")));
    const QByteArray apikey = request.header("apikey");
    if (apikey.isEmpty())
        return answer(gatewayError(401, QStringLiteral("No API key found in request")));
    if (!sameSecret(apikey, m_settings.apikey))
        return answer(gatewayError(401, QStringLiteral("Invalid API key")));
    if (auto e = authorizationError(request.header("authorization"), m_settings.apikey))
        return answer(*e);
    const std::optional<QString> name = rpcFunctionName(path);
    if (!name)
        return answer(gatewayError(404, QStringLiteral("Only POST /rest/v1/rpc/<function> is served here.")));
    if (request.method != "POST") {
        // Every function here changes data, and such functions are called with POST only.
        return answer(
            {405, errorObject(QStringLiteral("PGRST101"), QStringLiteral("Cannot use the %1 method on RPC")
                                                              .arg(QString::fromLatin1(request.method)))});
    }
    const QByteArray profile = request.header("content-profile");
    if (auto e = profileError(profile, m_settings.database.schema))
        return answer(*e);
    const QByteArray type = mediaType(request.header("content-type"));
    if (!type.isEmpty() && type != "application/json") {
        return answer(
            {415, errorObject(QStringLiteral("PGRST107"),
                              QStringLiteral("The request body must be sent as application/json."))});
    }
    // Parsed here, so a body that cannot be read is refused without occupying a worker.
    BodyKeys keys = bodyKeys(request.body);
    if (keys.error)
        return answer(*keys.error);

    CallOptions options;
    options.firstOfArray = keys.firstOfArray;
    options.countTotal = wantsCount(request.header("prefer"));
    options.requestHeaders = requestHeadersJson(request, peer);
    options.method = request.method;
    options.path = path.toUtf8();
    // The worker gets its own copy of the settings and of all else it needs; the request is only a
    // reference and may be gone when the worker starts.
    const DatabaseSettings database = m_settings.database;
    // An empty body becomes "{}", so a function without arguments can be called with no body at
    // all.
    m_pool.start([this, connection, ticket, database, name = *name, keys = std::move(keys.keys),
                  body = request.body.isEmpty() ? QByteArray("{}") : request.body, options,
                  profiled = !profile.isEmpty()] {
        HttpReply reply = callFunction(database, name, keys, body, options);
        // The schema is echoed only when the client named one and the call succeeded.
        if (profiled && reply.status < 300)
            reply.headers.emplace_back("Content-Profile", database.schema.toUtf8());
        // Connections belong to the gateway's thread, so the worker neither tests nor uses the
        // pointer itself. The check inside the queued call runs where the connection could be
        // deleted, so it cannot go away between test and use.
        QMetaObject::invokeMethod(
            this,
            [connection, ticket, reply = std::move(reply)] {
                if (connection)
                    connection->respond(ticket, reply);
            },
            Qt::QueuedConnection);
    });
}

// The connection must not be null; handle() tests its guarded pointer before calling.
void Gateway::upgrade(HttpConnection* connection, quint64 ticket, const HttpRequest& request) {
    const auto answer = [&](const HttpReply& reply) { connection->respond(ticket, reply); };
    const QUrlQuery query(QUrl::fromEncoded(request.target));
    // The query comes first because browsers cannot set their own headers on a websocket; the
    // header is the fallback for other clients.
    QByteArray apikey = query.queryItemValue(u"apikey"_qs, QUrl::FullyDecoded).toUtf8();
    if (apikey.isEmpty())
        apikey = request.header("apikey");
    if (apikey.isEmpty())
        return answer(gatewayError(401, QStringLiteral("No API key found in request")));
    if (!sameSecret(apikey, m_settings.apikey))
        return answer(gatewayError(401, QStringLiteral("Invalid API key")));
    if (request.method != "GET")
        return answer(gatewayError(405, QStringLiteral("The realtime websocket is opened with GET.")));
    const QString vsn = query.queryItemValue(u"vsn"_qs, QUrl::FullyDecoded);
    // A client that names no version is accepted as speaking 1.0.0.
    if (!vsn.isEmpty() && vsn != u"1.0.0")
        return answer(gatewayError(400, QStringLiteral("Only protocol vsn 1.0.0 is served here.")));
    // Searched for within the value, since Connection may be a list such as "keep-alive, Upgrade".
    if (!request.header("upgrade").toLower().contains("websocket") ||
        !request.header("connection").toLower().contains("upgrade"))
        return answer(gatewayError(400, QStringLiteral("Expected a websocket upgrade.")));
    if (request.header("sec-websocket-version").trimmed() != "13") {
        HttpReply reply = gatewayError(426, QStringLiteral("Only websocket version 13 is served here."));
        // Tells the client which version to retry with, as the websocket standard asks for on a
        // 426.
        reply.headers.emplace_back("Sec-WebSocket-Version", "13");
        return answer(reply);
    }
    const std::optional<QByteArray> accept = websocketAccept(request.header("sec-websocket-key"));
    if (!accept)
        return answer(gatewayError(400, QStringLiteral("Sec-WebSocket-Key must be 16 bytes in Base64.")));
    const QByteArray head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        *accept + "\r\n\r\n";
    // From here the socket belongs to the callback: the hub takes it with the bytes in leftover,
    // or, if the hub is already gone, it is deleted, as nothing else would do so.
    connection->acceptUpgrade(
        ticket, head, [hub = QPointer<RealtimeHub>(m_realtime)](QSslSocket* socket, QByteArray leftover) {
            if (hub)
                hub->adopt(socket, std::move(leftover));
            else
                socket->deleteLater();
        });
}

} // namespace ostrel::gateway
