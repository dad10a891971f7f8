/*
 * Keeps one websocket joined to the channel of the current topic. open() creates the socket, its
 * connected signal leads to join(), and the reply that carries the join's ref makes receive()
 * report the subscription. A failed open, a refused join, a closed channel or a missed heartbeat
 * ends in lose(), which drops the socket and, while a topic is set, starts the timer that calls
 * open() again. m_socket says whether an attempt is under way, and the refs from nextRef() tie
 * replies to what was sent.
 */
#include "realtime/realtimeclient.h"

#include "core/error.h"
#include "core/transport.h"
#include "realtime/phoenix.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>

Q_LOGGING_CATEGORY(lcRealtime, "ostrel.realtime")

namespace {
// The service's messages are small (a revision); anything far larger is not one of them.
constexpr qint64 maxMessageBytes = 64 * 1024;
} // namespace

QUrl RealtimeClient::socketUrl(const QString& serviceURL, const QString& publishableKey) {
    const QUrl service(serviceURL);
    if (!service.isValid() || service.scheme() != u"https" || service.host().isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(service.host());
    // port() is -1 when the address names none, and setPort(-1) leaves it out again, so the wss
    // default applies.
    url.setPort(service.port());
    url.setPath(QStringLiteral("/realtime/v1/websocket"));
    QUrlQuery query;
    // The key is encoded beforehand because QUrlQuery leaves a "+" as it is; here it becomes
    // "%2B". The encoded form is pure ASCII, so fromLatin1() loses nothing.
    query.addQueryItem(QStringLiteral("apikey"),
                       QString::fromLatin1(QUrl::toPercentEncoding(publishableKey)));
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    return url;
}

std::unique_ptr<RealtimeClient> RealtimeClient::fromSettings(const OstrelSettings& settings,
                                                             QObject* parent) {
    const QUrl url = socketUrl(settings.serviceURL, settings.publishableKey);
    if (!url.isValid() || settings.publishableKey.isEmpty()) {
        qCInfo(lcRealtime) << "no realtime socket: the settings name no https service and key";
        return nullptr;
    }
    std::optional<QSslConfiguration> tls;
    // An error in the CA file ends here as a null result, so callers have one case to handle for
    // every reason there is no socket.
    try {
        tls = serviceTlsConfiguration(settings.caFile);
    } catch (const OstrelError& e) {
        qCWarning(lcRealtime).noquote() << "no realtime socket:" << e.description;
        return nullptr;
    }
    return std::make_unique<RealtimeClient>(url, settings.publishableKey, std::move(tls), parent);
}

RealtimeClient::RealtimeClient(QUrl url, QString accessToken, std::optional<QSslConfiguration> tls,
                               QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_accessToken(std::move(accessToken)), m_tls(std::move(tls)) {
    m_heartbeat.setSingleShot(false);
    m_retry.setSingleShot(true);
    connect(&m_heartbeat, &QTimer::timeout, this, &RealtimeClient::beat);
    connect(&m_retry, &QTimer::timeout, this, &RealtimeClient::open);
}

RealtimeClient::~RealtimeClient() {
    // Disconnected first, because abort() can emit disconnected, which would run lose() and start
    // a retry on an object being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

// With the default timing, attempts 1, 2 and 3 give 1000, 2000 and 4000 ms, and attempt 7 would
// give 64000 but is cut to 60000. A jitter of 0.5 on attempt 3 takes off a quarter: 3000 ms.
// Doubling stops once the cap is reached, so a high attempt number cannot overflow the delay.
std::chrono::milliseconds RealtimeClient::retryDelay(int attempt, const Timing& timing, double jitter) {
    const qint64 last = qint64(timing.lastRetry.count());
    qint64 delay = qint64(timing.firstRetry.count());
    for (int i = 1; i < attempt && delay < last; ++i)
        delay *= 2;
    delay = std::min(delay, last);
    jitter = std::clamp(jitter, 0.0, 1.0);
    return std::chrono::milliseconds(delay - qint64(double(delay) * jitter / 2));
}

void RealtimeClient::setTopic(const QString& topic) {
    if (topic == m_topic)
        return;
    // Stored before anything else happens, since lose() reads it to decide whether to retry and
    // join() to name the channel.
    m_topic = topic;
    if (m_topic.isEmpty()) {
        m_retry.stop();
        m_attempts = 0;
        if (m_socket) {
            if (!m_channel.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState)
                send(Phoenix::leaveFrame(m_channel, nextRef(), m_joinRef));
            m_socket->close();
            lose(QStringLiteral("no topic"));
        }
        return;
    }
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        if (!m_channel.isEmpty())
            send(Phoenix::leaveFrame(m_channel, nextRef(), m_joinRef));
        // Reported before the new join, so listeners see the gap between two topics, and
        // broadcasts are dropped until the new channel is confirmed.
        setSubscribed(false);
        join();
    } else if (!m_socket && !m_retry.isActive()) {
        open();
    }
    // A socket still opening joins the new topic once open; a pending retry opens with it.
}

void RealtimeClient::open() {
    if (m_topic.isEmpty() || m_socket)
        return;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    if (m_tls)
        m_socket->setSslConfiguration(*m_tls);
    // Each handler remembers the socket it was made for, so a late signal from a replaced socket
    // cannot act on the current one.
    QWebSocket* socket = m_socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == m_socket)
            join();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket)
            receive(text);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            lose(socket->closeReason().isEmpty()
                     ? socket->errorString()
                     : QStringLiteral("closed by the service (%1)").arg(socket->closeReason()));
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (socket == m_socket)
                    lose(socket->errorString());
            });
    m_heartbeatRef.reset();
    m_channel.clear();
    // The first tick also ends an attempt that has not opened by then.
    m_heartbeat.start(m_timing.heartbeat);
    socket->open(m_url);
}

void RealtimeClient::join() {
    m_channel = Phoenix::channelOf(m_topic);
    // A fresh ref for each join: a late reply to an earlier join on the same socket does not match
    // it.
    m_joinRef = nextRef();
    send(Phoenix::joinFrame(m_channel, m_accessToken, m_joinRef));
}

void RealtimeClient::send(const QByteArray& frame) {
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(frame));
}

void RealtimeClient::beat() {
    if (!m_socket)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        lose(QStringLiteral("the socket did not open in time"));
        return;
    }
    // With the default timing, a heartbeat sent at 25 s and still unanswered at the 50 s tick ends
    // the socket.
    if (m_heartbeatRef) {
        lose(QStringLiteral("no reply to the last heartbeat"));
        return;
    }
    m_heartbeatRef = nextRef();
    send(Phoenix::heartbeatFrame(*m_heartbeatRef));
}

void RealtimeClient::receive(const QString& text) {
    const std::optional<Phoenix::Message> message = Phoenix::decode(text.toUtf8());
    if (!message) {
        if (!m_saidBadFrame)
            qCWarning(lcRealtime) << "ignored a message that is no realtime frame";
        m_saidBadFrame = true;
        return;
    }
    using Kind = Phoenix::Message::Kind;
    switch (message->kind) {
    case Kind::reply:
        // Any reply with this ref counts, whatever its status, since it proves the connection
        // alive. Heartbeats and joins draw on one counter, so their refs differ.
        if (m_heartbeatRef && message->ref == *m_heartbeatRef) {
            m_heartbeatRef.reset();
        } else if (message->channel == m_channel && message->ref == m_joinRef) {
            if (!message->ok) {
                lose(QStringLiteral("the service refused to join the line's channel"));
                return;
            }
            // Reset on a confirmed join, not on connecting, so a service that accepts sockets but
            // refuses joins still meets growing pauses.
            m_attempts = 0;
            setSubscribed(true);
        }
        return;
    case Kind::broadcast:
        if (m_subscribed && message->channel == m_channel && message->event == u"changed")
            Q_EMIT changed(message->revision);
        return;
    case Kind::closed:
        if (message->channel == m_channel)
            lose(QStringLiteral("the service closed the line's channel"));
        return;
    case Kind::other:
        return;
    }
}

void RealtimeClient::lose(const QString& why) {
    if (!m_socket)
        return;
    // m_socket is cleared and the signals are cut before abort(), so the abort cannot lead back
    // here. deleteLater() is needed because this often runs inside one of the socket's own
    // signals.
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_heartbeat.stop();
    m_heartbeatRef.reset();
    m_channel.clear();
    setSubscribed(false);
    if (m_topic.isEmpty())
        return;
    ++m_attempts;
    const auto delay = retryDelay(m_attempts, m_timing, QRandomGenerator::global()->generateDouble());
    qCInfo(lcRealtime).noquote() << "realtime socket lost:" << why << "- again in" << delay.count() << "ms";
    m_retry.start(delay);
}

void RealtimeClient::setSubscribed(bool on) {
    if (m_subscribed == on)
        return;
    m_subscribed = on;
    Q_EMIT subscribedChanged(on);
}
