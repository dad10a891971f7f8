/*
 * Joins websocket clients to named channels and passes broadcasts among them, both those sent by
 * clients and those announced by the database. A session decodes its socket's frames into channel
 * messages and asks the hub to subscribe or broadcast; the hub keeps the sessions by channel and
 * sends through their sendText(). Database notifications enter through readNotifications() and
 * take the same broadcast() path, once start() has opened the listening connection. A session's
 * m_joined and the hub's m_channels describe the same memberships and must change together. No
 * locks are taken, so hub and sessions belong on one thread.
 */
#include "realtime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QSslSocket>
#include <libpq-fe.h>

Q_LOGGING_CATEGORY(lcRealtime, "ostrel.service.realtime")

namespace ostrel::gateway {

namespace {

// Clients name channels with this prefix and the database without it: topic "a" in a notification
// reaches the members of "realtime:a".
constexpr auto channelPrefix = QLatin1StringView("realtime:");
constexpr qsizetype maxTopic = 255;

} // namespace

RealtimeSession::RealtimeSession(QSslSocket* socket, QByteArray leftover, RealtimeHub* hub)
    : QObject(hub), m_socket(socket), m_hub(hub), m_decoder(hub->settings().maxMessage),
      m_buffer(std::move(leftover)) {
    m_socket->setParent(this);
    m_socket->setReadBufferSize(256 * 1024);
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        qCInfo(lcRealtime, "closing a socket silent for %d ms", m_hub->settings().silenceMs);
        close(wsclose::normal, "heartbeat timeout");
    });
    connect(m_socket, &QIODevice::readyRead, this, &RealtimeSession::readMore);
    connect(m_socket, &QAbstractSocket::disconnected, this, &RealtimeSession::finish);
    // The socket is closed only after everything queued has gone out, so the close frame and
    // messages before it are not lost.
    connect(m_socket, &QIODevice::bytesWritten, this, [this] {
        if (m_closing && m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
    });
    m_silence.start(m_hub->settings().silenceMs);
    // The leftover bytes, and those the socket already holds, raise no readyRead any more, so one
    // read is scheduled by hand. It is queued because adopt() registers the session only after
    // this constructor returns; a session closing itself in here would be registered after it had
    // left.
    QMetaObject::invokeMethod(this, &RealtimeSession::readMore, Qt::QueuedConnection);
}

void RealtimeSession::sendText(const QByteArray& text) {
    if (m_closing || m_finished)
        return;
    // Checked before writing, so the backlog can exceed the limit by one message. The abort raises
    // disconnected, which runs finish() and takes this session out of the hub while the caller is
    // still sending.
    if (m_socket->bytesToWrite() > m_hub->settings().maxBacklog) {
        // A client that does not read its messages is not buffered for without end.
        qCWarning(lcRealtime, "dropping a socket that does not read");
        m_socket->abort();
        return;
    }
    m_socket->write(websocketFrame(WsOpcode::Text, text));
}

bool RealtimeSession::receivesOwnBroadcasts(const QString& channel) const {
    return m_joined.value(channel).self;
}

void RealtimeSession::readMore() {
    if (m_finished)
        return;
    m_buffer += m_socket->readAll();
    while (!m_closing) {
        std::optional<FrameDecoder::Event> e = m_decoder.next(m_buffer);
        if (!e)
            break;
        // Restarted for each decoded event, pings and pongs included, but not for bare bytes: a
        // frame that never completes does not keep the socket open.
        m_silence.start(m_hub->settings().silenceMs);
        switch (e->kind) {
        case FrameDecoder::Event::Message:
            if (e->opcode != WsOpcode::Text) {
                close(wsclose::unsupportedData, "binary messages are not served");
                return;
            }
            handleMessage(e->payload);
            break;
        case FrameDecoder::Event::Ping:
            // A pong has to carry the payload of the ping it answers.
            m_socket->write(websocketFrame(WsOpcode::Pong, e->payload));
            break;
        case FrameDecoder::Event::Pong:
            break;
        case FrameDecoder::Event::Close:
            close(wsclose::normal, {});
            return;
        case FrameDecoder::Event::Failed:
            qCInfo(lcRealtime, "closing a socket: %s", e->payload.constData());
            close(e->code, e->payload);
            return;
        }
    }
    // A message handled in the loop may have closed the session, and more bytes may arrive during
    // the close; none of them are looked at again.
    if (m_closing)
        m_buffer.clear();
}

// The order of the tests matters. Heartbeats come on the topic "phoenix", which is never joined,
// and a join is what creates a membership, so both are handled before the check that the topic was
// joined. Whatever follows that check can rely on the membership.
void RealtimeSession::handleMessage(const QByteArray& text) {
    const std::optional<PhoenixMessage> m = parsePhoenix(text);
    if (!m) {
        close(wsclose::invalidPayload, "not a channel message");
        return;
    }
    if (m->topic == u"phoenix" && m->event == u"heartbeat") {
        sendText(phoenixReply(*m, QStringLiteral("ok"), {}));
        return;
    }
    if (m->event == u"phx_join") {
        handleJoin(*m);
        return;
    }
    if (!m_joined.contains(m->topic)) {
        sendText(phoenixReply(*m, QStringLiteral("error"), {{u"reason"_qs, u"unmatched topic"_qs}}));
        return;
    }
    if (m->event == u"phx_leave") {
        // Removed on both sides, or the hub would go on sending to a session that no longer counts
        // the channel as joined.
        m_joined.remove(m->topic);
        m_hub->unsubscribe(m->topic, this);
        sendText(phoenixReply(*m, QStringLiteral("ok"), {}));
    } else if (m->event == u"broadcast") {
        handleBroadcast(*m);
    } else if (m->event == u"access_token") {
        // The publishable key again: nothing to check it against beyond what the upgrade checked.
    } else {
        sendText(phoenixReply(*m, QStringLiteral("error"),
                              {{u"reason"_qs, QStringLiteral("%1 is not served here").arg(m->event)}}));
    }
}

void RealtimeSession::handleJoin(const PhoenixMessage& m) {
    const auto refuse = [&](const QString& reason) {
        sendText(phoenixReply(m, QStringLiteral("error"), {{u"reason"_qs, reason}}));
    };
    // The limit counts characters after the nine of the prefix, so "realtime:" alone is refused
    // and the longest topic accepted has 264 characters.
    if (!m.topic.startsWith(channelPrefix) || m.topic.size() == channelPrefix.size() ||
        m.topic.size() > channelPrefix.size() + maxTopic)
        return refuse(QStringLiteral("a topic is realtime: and 1 to %1 characters").arg(maxTopic));
    const QJsonObject config = m.payload.value(u"config").toObject();
    if (config.value(u"private").toBool())
        return refuse(QStringLiteral("private channels are not served by the local stack"));
    // Joining a channel again is allowed even at the limit, as it takes no new place: the insert
    // below replaces the old flags, and the hub's set holds the session once.
    if (!m_joined.contains(m.topic) && m_joined.size() >= m_hub->settings().maxChannels)
        return refuse(QStringLiteral("too many channels on one socket"));
    const QJsonObject broadcast = config.value(u"broadcast").toObject();
    Join join;
    join.joinRef = m.joinRef;
    join.self = broadcast.value(u"self").toBool();
    join.ack = broadcast.value(u"ack").toBool();
    m_joined.insert(m.topic, join);
    m_hub->subscribe(m.topic, this);
    sendText(phoenixReply(m, QStringLiteral("ok"), {{u"postgres_changes"_qs, QJsonArray()}}));
}

void RealtimeSession::handleBroadcast(const PhoenixMessage& m) {
    // As on the platform's public channels: any member may broadcast to the others.
    QJsonObject payload = m.payload;
    // The payload is passed on as it came, so the two fields that mark it as a broadcast are
    // checked first. Its inner content may be anything or absent.
    if (payload.value(u"type").toString() != u"broadcast" || !payload.value(u"event").isString()) {
        sendText(phoenixReply(m, QStringLiteral("error"), {{u"reason"_qs, u"not a broadcast"_qs}}));
        return;
    }
    m_hub->broadcast(m.topic, payload, this);
    // Without the ack flag from the join, a successful broadcast gets no reply. The ack says that
    // the hub passed the message on, not that any member received it.
    if (m_joined.value(m.topic).ack)
        sendText(phoenixReply(m, QStringLiteral("ok"), {}));
}

// The session leaves the hub at once, though its socket may live on for up to five seconds, so no
// broadcast follows the close frame. Calls after the first do nothing.
void RealtimeSession::close(quint16 code, const QByteArray& reason) {
    if (m_closing || m_finished)
        return;
    m_socket->write(websocketClose(code, reason));
    m_closing = true;
    m_silence.stop();
    m_hub->forget(this);
    m_joined.clear();
    // Closed once the close frame is out; a client that never reads it is cut off.
    QTimer::singleShot(5000, m_socket, &QAbstractSocket::abort);
    // m_closing was set after the write, so a bytesWritten raised during it did not close the
    // socket, and no further one would come.
    if (m_socket->bytesToWrite() == 0)
        m_socket->disconnectFromHost();
}

// finish() may run inside the hub's broadcast loop, whose copy of the members still holds this
// pointer. Deferred deletion keeps it valid there, and m_finished makes sendText() do nothing.
// Calling forget() again after close() is harmless.
void RealtimeSession::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_silence.stop();
    m_hub->forget(this);
    deleteLater();
}

RealtimeHub::RealtimeHub(RealtimeSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RealtimeHub::connectDatabase);
}

// The set is emptied before the sessions are deleted, so it is not changed while being walked. The
// notifier goes before PQfinish(), which closes the descriptor it watches.
RealtimeHub::~RealtimeHub() {
    m_channels.clear();
    const QSet<RealtimeSession*> sessions = std::exchange(m_sessions, {});
    qDeleteAll(sessions);
    delete m_notifier;
    if (m_conn)
        PQfinish(m_conn);
}

void RealtimeHub::start() {
    connectDatabase();
}

void RealtimeHub::adopt(QSslSocket* socket, QByteArray leftover) {
    m_sessions.insert(new RealtimeSession(socket, std::move(leftover), this));
}

void RealtimeHub::subscribe(const QString& channel, RealtimeSession* session) {
    m_channels[channel].insert(session);
}

// Empty channels are erased here and in forget(), so a channel found in m_channels has at least
// one member; readNotifications() relies on that to skip topics nobody joined.
void RealtimeHub::unsubscribe(const QString& channel, RealtimeSession* session) {
    auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;
    it->remove(session);
    if (it->isEmpty())
        m_channels.erase(it);
}

void RealtimeHub::forget(RealtimeSession* session) {
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        it->remove(session);
        it = it->isEmpty() ? m_channels.erase(it) : std::next(it);
    }
    m_sessions.remove(session);
}

// The message is turned into text once and shared by all members. The sender is skipped unless it
// asked for its own broadcasts; a database notification passes null and so reaches everyone.
void RealtimeHub::broadcast(const QString& channel, const QJsonObject& payload, RealtimeSession* from) {
    const auto it = m_channels.constFind(channel);
    if (it == m_channels.constEnd())
        return;
    PhoenixMessage m;
    m.topic = channel;
    m.event = QStringLiteral("broadcast");
    m.payload = payload;
    const QByteArray text = phoenixText(m, false);
    // A copy: a session that is dropped while sending leaves the set.
    const QSet<RealtimeSession*> members = *it;
    for (RealtimeSession* s : members) {
        if (s == from && !s->receivesOwnBroadcasts(channel))
            continue;
        s->sendText(text);
    }
}

// Both libpq calls wait for the server, so on return the connection is either listening or given
// up with a retry set. m_conn is assigned only after LISTEN succeeded, so a non-null m_conn means
// listening. m_warned keeps an outage to one warning however many attempts fail.
void RealtimeHub::connectDatabase() {
    if (m_conn)
        return;
    PGconn* conn = PQconnectdb(m_settings.conninfo.constData());
    PGresult* r = nullptr;
    if (PQstatus(conn) == CONNECTION_OK) {
        r = PQexec(conn, "LISTEN ostrel_realtime");
    }
    // libpq returns an object even for a failed connection, so it is freed here too. Without a
    // result, r is null, which PQclear() accepts.
    if (PQstatus(conn) != CONNECTION_OK || PQresultStatus(r) != PGRES_COMMAND_OK) {
        if (!m_warned)
            qCWarning(lcRealtime, "cannot listen for broadcasts (trying again every %d ms): %s",
                      m_settings.reconnectMs, PQerrorMessage(conn));
        m_warned = true;
        PQclear(r);
        PQfinish(conn);
        m_retry.start(m_settings.reconnectMs);
        return;
    }
    PQclear(r);
    if (m_warned)
        qCInfo(lcRealtime, "listening for broadcasts again");
    m_warned = false;
    m_conn = conn;
    PQsetnonblocking(m_conn, 1);
    m_notifier = new QSocketNotifier(qintptr(PQsocket(m_conn)), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RealtimeHub::readNotifications);
}

void RealtimeHub::readNotifications() {
    if (!m_conn)
        return;
    if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK) {
        lostDatabase();
        return;
    }
    // One wake-up of the notifier may cover several notifications, so all are taken. Text that is
    // not a JSON object gives an empty topic and is skipped.
    while (PGnotify* n = PQnotifies(m_conn)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray(n->extra)).object();
        PQfreemem(n);
        const QString topic = o.value(u"topic").toString();
        // Private messages need the platform's authorization, which the local stack does not have.
        if (topic.isEmpty() || o.value(u"private").toBool())
            continue;
        const QString channel = channelPrefix + topic;
        if (!m_channels.contains(channel))
            continue; // nobody listens: most changes of most lines
        // Built anew from three fields, so anything else in the notification stays here. A missing
        // payload becomes an empty object.
        broadcast(channel,
                  QJsonObject{{u"type"_qs, u"broadcast"_qs},
                              {u"event"_qs, o.value(u"event").toString()},
                              {u"payload"_qs, o.value(u"payload").toObject()}},
                  nullptr);
    }
    // Results of nothing (the LISTEN connection sends no queries) are drained so the socket settles.
    while (!PQisBusy(m_conn)) {
        PGresult* r = PQgetResult(m_conn);
        if (!r)
            break;
        PQclear(r);
    }
}

// The error text belongs to the connection, so it is logged before PQfinish(). Clearing m_conn
// lets connectDatabase() act when the timer fires. Notifications sent in between are not delivered
// later, as the database keeps none for a listener that is gone.
void RealtimeHub::lostDatabase() {
    qCWarning(lcRealtime, "the broadcast connection was lost: %s", PQerrorMessage(m_conn));
    m_warned = true;
    delete m_notifier;
    m_notifier = nullptr;
    PQfinish(m_conn);
    m_conn = nullptr;
    m_retry.start(m_settings.reconnectMs);
}

} // namespace ostrel::gateway
