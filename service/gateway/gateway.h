// ostrel-service: the HTTPS front of the hosted service for local use. It answers what the hosted API
// answers for "POST /rest/v1/rpc/<function>": the apikey check, the body handed to the database
// function by argument name, and the REST layer's replies and errors. It keeps no state of its own.
#pragma once

#include "database.h"
#include "httpconnection.h"
#include "realtime.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QThreadPool>

namespace ostrel::gateway {

struct GatewaySettings {
    QByteArray apikey;
    // Above the apps' own 48,000,000-byte limit for one request.
    qint64 maxBody = 64 * 1024 * 1024;
    int workers = 4;
    int requestTimeoutMs = 30000;
    int idleTimeoutMs = 60000;
    int realtimeSilenceMs = 60000; // a websocket silent this long is closed
    DatabaseSettings database;
};

class Gateway : public QObject {
    Q_OBJECT
public:
    explicit Gateway(GatewaySettings settings, QObject* parent = nullptr);
    ~Gateway() override;

    // Listens with TLS; returns the port, or 0 when listening failed.
    quint16 listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls);

private:
    void handle(QPointer<HttpConnection> connection, const QHostAddress& peer, quint64 ticket,
                const HttpRequest& request);
    // GET /realtime/v1/websocket: the upgrade to the realtime websocket.
    void upgrade(HttpConnection* connection, quint64 ticket, const HttpRequest& request);

    GatewaySettings m_settings;
    QThreadPool m_pool;
    RealtimeHub* m_realtime;
};

} // namespace ostrel::gateway
