// A bare HTTPS connection for what a client library would never send: pipelined requests, broken
// heads, stalls. Reads the replies back one by one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslSocket>
#include <QString>
#include <optional>

struct RawReply {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

class RawHttp {
public:
    // caFile empty: the server's certificate is not checked.
    RawHttp(const QString& host, quint16 port, const QString& caFile);
    bool connected() const;
    QString error() const { return m_socket.errorString(); }
    void send(const QByteArray& bytes);
    // The next reply; for a reply to HEAD pass headRequest, which has no body whatever its length says.
    std::optional<RawReply> read(int timeoutMs = 20000, bool headRequest = false);
    // Whether the server closed the connection within the time (reading and dropping what comes).
    bool closedWithin(int timeoutMs);
    QByteArray pending() const { return m_buffer; }

private:
    QSslSocket m_socket;
    QByteArray m_buffer;
};

// A request for POST /rest/v1/rpc/<function> with a JSON body and the given extra header lines.
QByteArray rpcRequest(const QString& host, const QByteArray& apikey, const QString& function,
                      const QByteArray& body, const QByteArray& extraHeaders = {});
