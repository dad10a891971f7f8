/*
 * Drives one websocket connection by pumping the Qt event loop from blocking calls, so a test
 * reads as a straight sequence. Incoming text is parsed and queued in m_messages while events are
 * processed, and waitFor takes the first queued message that a predicate accepts. Joins and
 * heartbeats go out through push, which numbers each message, and their replies are recognised by
 * that number. The socket must be opened before anything is pushed, and messages arrive only while
 * one of the waiting calls is running.
 */
#include "realtimeclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QUrlQuery>

namespace {

// Runs the event loop until `done` or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

RealtimeTestClient::RealtimeTestClient(const QUrl& service, const QByteArray& apikey, const QString& caFile)
    : m_apikey(apikey) {
    m_url = service;
    // Host and port stay those of the service URL; scheme, path and query are replaced.
    m_url.setScheme(QStringLiteral("wss"));
    m_url.setPath(QStringLiteral("/realtime/v1/websocket"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("apikey"), QString::fromUtf8(apikey));
    q.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    m_url.setQuery(q);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!caFile.isEmpty())
        tls.setCaCertificates(QSslCertificate::fromPath(caFile));
    else
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_socket.setSslConfiguration(tls);
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& text) {
        // Text that is not a JSON object is queued as an empty object.
        m_messages << QJsonDocument::fromJson(text.toUtf8()).object();
    });
}

bool RealtimeTestClient::open(int timeoutMs) {
    m_socket.open(m_url);
    // Unconnected ends the wait too, so a refused connection returns early; isOpen() then tells
    // the two outcomes apart.
    return spinUntil(
               [this] {
                   return m_socket.state() == QAbstractSocket::ConnectedState ||
                          m_socket.state() == QAbstractSocket::UnconnectedState;
               },
               timeoutMs) &&
           isOpen();
}

bool RealtimeTestClient::isOpen() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QString RealtimeTestClient::push(const QString& topic, const QString& event, const QJsonObject& payload,
                                 const QString& joinRef) {
    // Refs count up from "1" over the life of the client, across all topics.
    const QString ref = QString::number(++m_ref);
    QJsonObject m{{u"topic"_qs, topic}, {u"event"_qs, event}, {u"payload"_qs, payload}, {u"ref"_qs, ref}};
    if (!joinRef.isEmpty())
        m.insert(u"join_ref"_qs, joinRef);
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
    return ref;
}

bool RealtimeTestClient::join(const QString& topic, int timeoutMs) {
    const QString channel = u"realtime:"_qs + topic;
    const QJsonObject config{{u"broadcast"_qs, QJsonObject{{u"self"_qs, false}, {u"ack"_qs, false}}},
                             {u"presence"_qs, QJsonObject{{u"key"_qs, QString()}}},
                             {u"postgres_changes"_qs, QJsonArray()},
                             {u"private"_qs, false}};
    // A join carries its own ref as join_ref, so the number is worked out before push assigns it:
    // with m_ref at 4 this gives "5", and push then increments to 5. Nothing may push in between.
    const QString ref = QString::number(m_ref + 1);
    push(channel, u"phx_join"_qs, {{u"config"_qs, config}, {u"access_token"_qs, QString::fromUtf8(m_apikey)}},
         ref);
    const auto reply = waitFor(
        [&](const QJsonObject& m) {
            return m.value(u"event").toString() == u"phx_reply" && m.value(u"ref").toString() == ref;
        },
        timeoutMs);
    return reply && reply->value(u"payload").toObject().value(u"status").toString() == u"ok" &&
           reply->value(u"topic").toString() == channel && reply->value(u"join_ref").toString() == ref;
}

bool RealtimeTestClient::heartbeat(int timeoutMs) {
    const QString ref = push(u"phoenix"_qs, u"heartbeat"_qs, {});
    const auto reply = waitFor(
        [&](const QJsonObject& m) {
            return m.value(u"event").toString() == u"phx_reply" && m.value(u"ref").toString() == ref;
        },
        timeoutMs);
    return reply && reply->value(u"payload").toObject().value(u"status").toString() == u"ok";
}

std::optional<QJsonObject> RealtimeTestClient::waitFor(const std::function<bool(const QJsonObject&)>& wanted,
                                                       int timeoutMs) {
    std::optional<QJsonObject> found;
    spinUntil(
        [&] {
            // The whole queue is scanned again on each pass, so `wanted` may see a message
            // repeatedly and should have no side effects. Messages it rejects stay queued in order
            // for later waits.
            for (qsizetype i = 0; i < m_messages.size(); ++i) {
                if (wanted(m_messages[i])) {
                    found = m_messages.takeAt(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<QJsonObject> RealtimeTestClient::waitForChange(const QString& topic, const QString& revision,
                                                             int timeoutMs) {
    return waitFor(
        [&](const QJsonObject& m) {
            // A broadcast is nested: the outer payload holds the event name `changed` and an inner
            // payload with the revision.
            const QJsonObject p = m.value(u"payload").toObject();
            return m.value(u"topic").toString() == u"realtime:"_qs + topic &&
                   m.value(u"event").toString() == u"broadcast" &&
                   p.value(u"event").toString() == u"changed" &&
                   (revision.isEmpty() ||
                    p.value(u"payload").toObject().value(u"revision").toString() == revision);
        },
        timeoutMs);
}

bool RealtimeTestClient::closedWithin(int timeoutMs) {
    // Already true for a socket that is closed when the call is made.
    return spinUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}
