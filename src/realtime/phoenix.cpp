/*
 * Writes and reads the JSON messages of a Phoenix channel connection, holding no state of its own.
 * The builders fill one envelope through frame(), with refs chosen by the caller; decode() turns
 * received bytes into a Message. A ref ties a reply to its request, and the ref of a join is what
 * leaveFrame() takes as `joinRef`.
 */
#include "realtime/phoenix.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace Phoenix {
namespace {

QByteArray frame(const QString& topic, const QString& event, const QJsonObject& payload, const QString& ref,
                 const std::optional<QString>& joinRef) {
    QJsonObject o{{QStringLiteral("topic"), topic},
                  {QStringLiteral("event"), event},
                  {QStringLiteral("payload"), payload},
                  {QStringLiteral("ref"), ref}};
    // Left out altogether, not sent as null, when the message belongs to no join.
    if (joinRef)
        o.insert(QStringLiteral("join_ref"), *joinRef);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A ref as the server echoes it: a string, or (from lenient servers) a number; else empty.
QString refOf(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

// The revision of a "changed" payload: a string, or a number from a service that sends one.
QString revisionOf(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    // 42 gives "42"; toInteger() yields 0 for a number that is not whole, so 1.5 gives "0".
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

} // namespace

// Topic "abc" becomes "realtime:abc". decode() reports the name as received in `channel`, so
// compare that with this result, not with the bare topic.
QString channelOf(const QString& topic) {
    return QStringLiteral("realtime:") + topic;
}

QByteArray joinFrame(const QString& channel, const QString& accessToken, const QString& ref) {
    const QJsonObject config{{QStringLiteral("broadcast"),
                              QJsonObject{{QStringLiteral("self"), false}, {QStringLiteral("ack"), false}}},
                             {QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), QString()}}},
                             {QStringLiteral("postgres_changes"), QJsonArray()},
                             {QStringLiteral("private"), false}};
    const QJsonObject payload{{QStringLiteral("config"), config},
                              {QStringLiteral("access_token"), accessToken}};
    // A join is its own join_ref, hence `ref` twice.
    return frame(channel, QStringLiteral("phx_join"), payload, ref, ref);
}

QByteArray leaveFrame(const QString& channel, const QString& ref, const QString& joinRef) {
    return frame(channel, QStringLiteral("phx_leave"), {}, ref, joinRef);
}

// Addressed to the connection rather than a channel, so it has no join_ref.
QByteArray heartbeatFrame(const QString& ref) {
    return frame(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, ref, std::nullopt);
}

std::optional<Message> decode(QByteArrayView bytes) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue topic = o.value(QStringLiteral("topic"));
    const QJsonValue event = o.value(QStringLiteral("event"));
    if (!topic.isString() || !event.isString())
        return std::nullopt;
    // A missing payload becomes an empty object: a reply or broadcast then fails its check below,
    // while a close needs none.
    const QJsonObject payload = o.value(QStringLiteral("payload")).toObject();

    Message m;
    m.channel = topic.toString();
    m.ref = refOf(o.value(QStringLiteral("ref")));
    const QString name = event.toString();
    if (name == u"phx_reply") {
        const QJsonValue status = payload.value(QStringLiteral("status"));
        if (!status.isString())
            return std::nullopt;
        m.kind = Message::Kind::reply;
        // Any other status string is still a valid reply, with `ok` false.
        m.ok = status.toString() == u"ok";
    } else if (name == u"broadcast") {
        // Broadcasts nest: the outer payload holds the broadcast's own event name and payload, and
        // `revision` sits in the inner one.
        const QJsonValue inner = payload.value(QStringLiteral("event"));
        if (!inner.isString())
            return std::nullopt;
        m.kind = Message::Kind::broadcast;
        m.event = inner.toString();
        m.revision =
            revisionOf(payload.value(QStringLiteral("payload")).toObject().value(QStringLiteral("revision")));
    } else if (name == u"phx_close" || name == u"phx_error") {
        m.kind = Message::Kind::closed;
    } else {
        // Other events are passed on by name, with the kind Message starts with.
        m.event = name;
    }
    return m;
}

} // namespace Phoenix
