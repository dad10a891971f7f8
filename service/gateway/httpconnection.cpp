/*
 * Bytes from the socket gather in m_buffer, the parser cuts them into requests, and each request
 * gets a ticket and a slot in m_pending before it is announced. Answers fill the slots in whatever
 * order they are ready, but flush() writes from the front only, which keeps the replies in request
 * order. m_closing stops further parsing, while the timer follows what the connection is waiting
 * for. The object ends by the socket's disconnected signal through finish(), or by handOver(),
 * after which m_socket is null.
 */
#include "httpconnection.h"

#include <QLoggingCategory>
#include <QSslSocket>

Q_LOGGING_CATEGORY(lcConnection, "ostrel.service.connection")

namespace ostrel::gateway {

HttpConnection::HttpConnection(QSslSocket* socket, ConnectionSettings settings, QObject* parent)
    : QObject(parent), m_socket(socket), m_settings(settings), m_parser(settings.maxBody) {
    // As a child, the socket dies with this object; handOver() has to undo that before the
    // connection deletes itself.
    m_socket->setParent(this);
    // Unread bytes wait in the kernel, not here, while earlier requests are being answered.
    m_socket->setReadBufferSize(1024 * 1024);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::timedOut);
    connect(m_socket, &QIODevice::readyRead, this, &HttpConnection::readMore);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpConnection::finish);
    armTimer();
    if (m_socket->bytesAvailable() > 0)
        readMore();
}

void HttpConnection::readMore() {
    if (m_upgrading)
        return; // the bytes after an upgrade request wait for the socket's next owner
    // Drains a refused body. With 1000 bytes left and 1200 read, the count falls to -200 and the
    // socket is closed; later bytes then take the m_closing branch below.
    if (m_discard >= 0) {
        m_discard -= m_socket->readAll().size();
        if (m_discard <= 0)
            m_socket->disconnectFromHost();
        return;
    }
    if (m_closing) {
        m_socket->readAll();
        return;
    }
    // With the queue full, the bytes stay in the socket, whose capped buffer in turn holds the
    // client back. flush() calls readMore() again once a slot is free, since no new readyRead may
    // come.
    if (qsizetype(m_pending.size()) >= m_settings.maxPipelined)
        return;
    m_buffer += m_socket->readAll();
    process();
}

// The parser takes at most one request per feed, so the loop goes on until the buffer runs short,
// the queue is full or the last request was read. Both conditions are tested again each round
// because a receiver of requestReady may answer at once and change the queue.
void HttpConnection::process() {
    while (!m_closing && qsizetype(m_pending.size()) < m_settings.maxPipelined) {
        const RequestParser::Status status = m_parser.feed(m_buffer);
        if (status == RequestParser::Status::Failed) {
            const RequestParser::Error e = m_parser.error();
            refuse(e.status, e.message, e.discard);
            return;
        }
        if (status == RequestParser::Status::NeedMore) {
            // A client that waits for "100 Continue" gets it once its turn has come.
            if (m_parser.headComplete() && !m_continueSent && m_pending.empty() &&
                m_parser.current().expectsContinue()) {
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                m_continueSent = true;
            }
            break;
        }
        HttpRequest request = m_parser.takeRequest();
        m_continueSent = false;
        Pending p;
        p.ticket = m_nextTicket++;
        p.headRequest = request.method == "HEAD";
        p.close = !request.keepAlive();
        // Marking the request as the last makes a plain respond() close the connection, while
        // m_upgrading leaves later bytes untouched for an adopter. Lower-casing lets "WebSocket"
        // match too.
        if (request.method == "GET" && request.header("upgrade").toLower().contains("websocket")) {
            p.close = true;
            m_upgrading = true;
        }
        m_closing = p.close;
        // The slot must be queued before the signal: respond() looks tickets up in m_pending and
        // would ignore an answer given from within the signal.
        m_pending.push_back(p);
        Q_EMIT requestReady(p.ticket, request);
    }
    armTimer();
}

// A ticket that is unknown or already answered is ignored, so a late answer after the queue was
// cleared does no harm. The reply is serialized at once and waits in its slot for its turn.
void HttpConnection::respond(quint64 ticket, const HttpReply& reply) {
    for (Pending& p : m_pending) {
        if (p.ticket != ticket || p.ready)
            continue;
        if (reply.status >= 500)
            qCWarning(lcConnection, "%d %s", reply.status, reply.body.left(500).constData());
        p.bytes = serializeReply(reply, p.headRequest, p.close);
        p.ready = true;
        flush();
        return;
    }
}

void HttpConnection::acceptUpgrade(quint64 ticket, const QByteArray& head, Adopter adopt) {
    for (Pending& p : m_pending) {
        if (p.ticket != ticket || p.ready)
            continue;
        p.bytes = head;
        p.adopt = std::move(adopt);
        p.ready = true;
        flush();
        return;
    }
}

// The signals are cut and the parent removed before the adopter runs; otherwise this object would
// still react to the socket, and its own deletion would take the socket along. Only bytes already
// in m_buffer are passed on, so the adopter must also read what the socket itself still holds.
// Deletion is deferred because callers up the stack are still inside this object.
void HttpConnection::handOver(Adopter adopt) {
    m_handedOver = true;
    m_timer.stop();
    m_pending.clear();
    m_socket->disconnect(this);
    m_socket->setParent(nullptr);
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    adopt(socket, std::exchange(m_buffer, {}));
    deleteLater();
}

// If tickets 1, 2 and 3 are open and 2 is answered first, nothing is written; the answer to 1 then
// sends both, and 3 stays queued.
void HttpConnection::flush() {
    if (m_handedOver)
        return;
    const bool wasFull = qsizetype(m_pending.size()) >= m_settings.maxPipelined;
    while (!m_pending.empty() && m_pending.front().ready) {
        Pending p = std::move(m_pending.front());
        m_pending.pop_front();
        m_socket->write(p.bytes);
        // Tested before close, which an upgrade request has set as well: the other way round, the
        // socket would be closed right after the 101.
        if (p.adopt)
            return handOver(std::move(p.adopt));
        if (p.close) {
            m_pending.clear();
            m_closing = true;
            if (m_discard < 0)
                m_socket->disconnectFromHost();
            armTimer();
            return;
        }
    }
    if (m_closing)
        return;
    if (wasFull && qsizetype(m_pending.size()) < m_settings.maxPipelined) {
        // Reading stopped while the queue was full; what arrived meanwhile is waiting.
        QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
    } else if (m_pending.empty() && m_parser.headComplete() && !m_continueSent &&
               m_parser.current().expectsContinue()) {
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_continueSent = true;
    }
    armTimer();
}

// Answers after the replies already owed, then closes: the stream cannot be read any further.
void HttpConnection::refuse(int status, const QString& message, qint64 discard) {
    // The ticket stays 0, which no request gets because m_nextTicket starts at 1, so respond()
    // cannot reach this slot.
    Pending p;
    p.ready = true;
    p.close = true;
    p.bytes = serializeReply(gatewayError(status, message), false, true);
    m_pending.push_back(p);
    m_closing = true;
    if (discard > 0) {
        // At most twice the limit is read and dropped; whoever sends more is cut off.
        m_discard = std::max<qint64>(0, std::min(discard, 2 * m_settings.maxBody) - m_buffer.size());
    }
    m_buffer.clear();
    flush();
}

void HttpConnection::armTimer() {
    // process() can still arrive here after a receiver of requestReady accepted an upgrade on the
    // spot and the socket went away.
    if (m_handedOver)
        return;
    Phase phase;
    if (m_closing)
        phase = Phase::Body; // the refused body still arriving, or the close under way
    else if (m_parser.inProgress())
        phase = m_parser.headComplete() ? Phase::Body : Phase::Head;
    else if (!m_pending.empty())
        phase = Phase::Waiting;
    else
        phase = Phase::Idle;
    const Phase before = m_phase;
    m_phase = phase;
    switch (phase) {
    case Phase::Head:
        // The whole head within the time, however slowly it trickles in.
        if (before != Phase::Head)
            m_timer.start(m_settings.requestTimeoutMs);
        break;
    case Phase::Body:
        m_timer.start(m_settings.requestTimeoutMs); // restarted whenever some of it arrives
        break;
    case Phase::Waiting:
        m_timer.stop(); // the gateway owes the answer, not the client
        break;
    // Repeated calls while idle do not extend the time. m_phase starts as Idle, so the first call
    // is recognised by the timer not running yet.
    case Phase::Idle:
        if (before != Phase::Idle || !m_timer.isActive())
            m_timer.start(m_settings.idleTimeoutMs);
        break;
    }
}

// A close that took too long is forced, a half-sent request gets its 408 behind the replies still
// owed, and an idle connection is closed in the orderly way.
void HttpConnection::timedOut() {
    if (m_handedOver)
        return;
    if (m_closing) {
        m_socket->abort();
    } else if (m_parser.inProgress()) {
        refuse(408, QStringLiteral("The request did not arrive in time."), 0);
    } else if (m_pending.empty()) {
        m_socket->disconnectFromHost();
    }
}

void HttpConnection::finish() {
    m_timer.stop();
    deleteLater();
}

} // namespace ostrel::gateway
