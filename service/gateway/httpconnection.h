// One client connection: reads its requests one after the other (a client may send the next before
// the last was answered), hands each to the gateway with a ticket and writes the answers back in the
// order the requests came, whenever they are ready. Clients too slow to send a request are answered
// 408 and cut off; idle connections are closed.
#pragma once

#include "httpparser.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

class QSslSocket;

namespace ostrel::gateway {

struct ConnectionSettings {
    qint64 maxBody = 64 * 1024 * 1024;
    int requestTimeoutMs = 30000; // a head must arrive within this, and a body must not stall longer
    int idleTimeoutMs = 60000;    // a connection with nothing to do is closed after this
    int maxPipelined = 32;        // requests read ahead before the earlier ones are answered
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the socket; deletes itself once the connection is closed.
    HttpConnection(QSslSocket* socket, ConnectionSettings settings, QObject* parent = nullptr);

    // The answer to the request handed out with this ticket.
    void respond(quint64 ticket, const HttpReply& reply);

    // A request asking to upgrade (GET with "Upgrade: websocket") is the last one read on its
    // connection. Answered with respond(), the connection closes after the reply; accepted here, the
    // head (a 101 reply) is written in its turn and the socket, with the bytes already read after the
    // request, goes to `adopt`; this connection then deletes itself.
    using Adopter = std::function<void(QSslSocket* socket, QByteArray leftover)>;
    void acceptUpgrade(quint64 ticket, const QByteArray& head, Adopter adopt);

Q_SIGNALS:
    void requestReady(quint64 ticket, const ostrel::gateway::HttpRequest& request);

private:
    struct Pending {
        quint64 ticket = 0;
        bool headRequest = false;
        bool close = false;
        bool ready = false;
        QByteArray bytes;
        Adopter adopt; // set for an accepted upgrade
    };

    void readMore();
    void process();
    void flush();
    void refuse(int status, const QString& message, qint64 discard);
    void armTimer();
    void timedOut();
    void finish();
    void handOver(Adopter adopt);

    QSslSocket* m_socket;
    ConnectionSettings m_settings;
    RequestParser m_parser;
    QByteArray m_buffer;
    std::deque<Pending> m_pending;
    quint64 m_nextTicket = 1;
    bool m_continueSent = false;
    bool m_closing = false;    // no further request is read; close once the answers are out
    bool m_upgrading = false;  // an upgrade request was read: what follows it is not HTTP
    bool m_handedOver = false; // the socket went to its new owner
    qint64 m_discard = -1;     // bytes still dropped after a refused body, -1 when not dropping
    enum class Phase { Idle, Head, Body, Waiting } m_phase = Phase::Idle;
    QTimer m_timer;
};

} // namespace ostrel::gateway
