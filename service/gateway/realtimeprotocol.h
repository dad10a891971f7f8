// The bytes of the realtime websocket, with no socket: the opening handshake's answer, the frames a
// client sends (RFC 6455: masked, possibly fragmented, with pings and a close) and the server's
// frames, and the Phoenix channel messages they carry (the JSON object form of protocol 1.0.0).
// Everything a client can send passes through here first, so it is tested and fuzzed on its own.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace ostrel::gateway {

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key; nullopt when the key is not 16 bytes in Base64.
std::optional<QByteArray> websocketAccept(const QByteArray& key);

enum class WsOpcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes the server uses.
namespace wsclose {
constexpr quint16 normal = 1000;
constexpr quint16 goingAway = 1001;
constexpr quint16 protocolError = 1002;
constexpr quint16 unsupportedData = 1003;
constexpr quint16 invalidPayload = 1007;
constexpr quint16 policy = 1008;
constexpr quint16 tooBig = 1009;
} // namespace wsclose

// A server frame (never masked, never fragmented).
QByteArray websocketFrame(WsOpcode opcode, const QByteArray& payload);
QByteArray websocketClose(quint16 code, const QByteArray& reason = {});

// Reads client frames from a byte stream and puts fragmented messages together.
class FrameDecoder {
public:
    explicit FrameDecoder(qint64 maxMessage) : m_maxMessage(maxMessage) {}

    struct Event {
        enum Kind { Message, Ping, Pong, Close, Failed } kind = Message;
        WsOpcode opcode = WsOpcode::Text; // Message: Text or Binary
        QByteArray payload;               // Message, Ping, Pong; Close: the reason
        quint16 code = 0;                 // Close: the client's code (1005 when none); Failed: ours
    };

    // Consumes whole frames from the front of `buffer`; nullopt when more bytes are needed. After a
    // Failed or Close event the stream is over and nothing more is read.
    std::optional<Event> next(QByteArray& buffer);

private:
    qint64 m_maxMessage;
    bool m_done = false;
    bool m_inMessage = false;
    WsOpcode m_messageOpcode = WsOpcode::Text;
    QByteArray m_message;
};

// One Phoenix channel message. ref and join_ref are strings or null as the client sent them.
struct PhoenixMessage {
    QString topic;
    QString event;
    QJsonObject payload;
    QJsonValue ref = QJsonValue::Null;
    QJsonValue joinRef = QJsonValue::Null;
};

// A client's text message; nullopt when it is not a message object with string topic and event, an
// object payload, and refs that are strings, numbers or null.
std::optional<PhoenixMessage> parsePhoenix(const QByteArray& text);
// A server message; join_ref is written only when it is not undefined.
QByteArray phoenixText(const PhoenixMessage& message, bool withJoinRef = true);
// The reply to a client's message: phx_reply with {status, response}.
QByteArray phoenixReply(const PhoenixMessage& to, const QString& status, const QJsonObject& response);

} // namespace ostrel::gateway
