#pragma once

// The frames of the service's realtime socket (Phoenix channels, serializer version 1.0.0: one JSON
// object per text message, {"topic", "event", "payload", "ref", "join_ref"}). Pure functions, no
// socket: what the socket receives comes from outside and is decoded here only.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace Phoenix {

// The frames this client sends.
QByteArray joinFrame(const QString& channel, const QString& accessToken, const QString& ref);
QByteArray leaveFrame(const QString& channel, const QString& ref, const QString& joinRef);
QByteArray heartbeatFrame(const QString& ref);

// The channel of a line's topic: "realtime:<topic>".
QString channelOf(const QString& topic);

// One received frame, as far as this client reads it.
struct Message {
    enum class Kind {
        reply,     // phx_reply: `ref` answered, `ok` says whether with status "ok"
        broadcast, // a broadcast: `event` is its inner event, `revision` its payload's (may be empty)
        closed,    // phx_close or phx_error: the server ended the channel `channel`
        other,     // anything else (presence, system messages, unknown events): ignored
    };
    Kind kind = Kind::other;
    QString channel;
    QString ref;
    bool ok = false;
    QString event;
    QString revision;

    bool operator==(const Message&) const = default;
};

// The message in `frame`, or none when it is not a frame of the protocol (not JSON, not an object,
// topic or event missing or not strings, a reply without a status). Never throws.
std::optional<Message> decode(QByteArrayView frame);

} // namespace Phoenix
