// ostrel-service: the HTTPS front of the hosted service for local use. It answers what the hosted API
// answers for "POST /rest/v1/rpc/<function>": the apikey check, the body handed to the database
// function by argument name, and the REST layer's replies and errors. It keeps no state of its own.
#pragma once

#include "database.h"
#include "httpconnection.h"
#include "realtime.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QThreadPool>

class QSocketNotifier;
class QSslSocket;

namespace ostrel::gateway {

struct GatewaySettings {
    QByteArray apikey;
    // Above the apps' own 48,000,000-byte limit for one request.
    qint64 maxBody = 64 * 1024 * 1024;
    // Database connections, each a worker thread: as many as the REST layer's pool holds by default
    // (10). A call keeps its connection until its commit is on disk, so fewer leave the calls waiting
    // on each other's flushes rather than on the database's work.
    int workers = 10;
    int requestTimeoutMs = 30000; // also the whole TLS handshake's time
    int idleTimeoutMs = 60000;
    int realtimeSilenceMs = 60000;      // a websocket silent this long is closed
    int maxConnections = 1024;          // open at once, handshakes included
    int maxConnectionsPerAddress = 128; // from one IPv4 address or one IPv6 /64
    DatabaseSettings database;
};

class Gateway : public QObject {
    Q_OBJECT
public:
    explicit Gateway(GatewaySettings settings, QObject* parent = nullptr);
    ~Gateway() override;

    // Listens with TLS; returns the port, or 0 when listening failed.
    quint16 listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls);

    // Connections open now (handshakes included), for tests of the caps.
    int connectionCount() const { return m_total; }

private:
    void accept(qintptr descriptor);
    void acceptAll(QSocketNotifier* ready);
    void start(QSslSocket* socket);
    void handle(QPointer<HttpConnection> connection, const QHostAddress& peer, quint64 ticket,
                const HttpRequest& request);
    // GET /realtime/v1/websocket: the upgrade to the realtime websocket.
    void upgrade(HttpConnection* connection, quint64 ticket, const HttpRequest& request);

    GatewaySettings m_settings;
    QSslConfiguration m_tls;
    QThreadPool m_pool;
    RealtimeHub* m_realtime;
    int m_total = 0;
    bool m_acceptPaused = false;
    QHash<QByteArray, int> m_perAddress; // by IPv4 address or IPv6 /64
};

} // namespace ostrel::gateway
