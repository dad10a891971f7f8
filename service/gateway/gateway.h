// ostrel-service: the HTTPS front of the hosted service for local use. It answers what the hosted API
// answers for "POST /rest/v1/rpc/<function>": the apikey check, the body handed to the database
// function by argument name, and the REST layer's replies and errors. It keeps no state of its own.
#pragma once

#include "database.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QThreadPool>

class QSslSocket;

namespace ostrel::gateway {

struct GatewaySettings {
    QByteArray apikey;
    // Above the apps' own 48,000,000-byte limit for one request.
    qint64 maxBody = 64 * 1024 * 1024;
    int workers = 4;
    DatabaseSettings database;
};

class Gateway : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit Gateway(GatewaySettings settings, QObject* parent = nullptr);
    ~Gateway() override;

    // Listens with TLS; returns the port, or 0 when listening failed.
    quint16 listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void watchBodySize(QSslSocket* socket);
    // close: the reply says "Connection: close"; closeNow: and the connection is closed after it.
    void send(QTcpSocket* socket, const HttpReply& reply, bool close, bool closeNow = true);

    GatewaySettings m_settings;
    QThreadPool m_pool;
};

} // namespace ostrel::gateway
