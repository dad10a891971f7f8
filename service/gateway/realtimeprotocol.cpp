/*
 * Turns raw websocket bytes into checked messages and builds the bytes that go back, holding no
 * socket itself. Incoming bytes pass through the frame decoder, which unmasks them, joins
 * fragments and reports one event per call; the text of a message event is what the Phoenix parser
 * expects. Replies take the reverse path, from message to compact JSON to an unmasked frame. The
 * decoder is the only part with state: its partial message and its finished flag live across
 * calls, so one decoder belongs to one connection and its frames must arrive in order.
 */
#include "realtimeprotocol.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace ostrel::gateway {

// The decoded key serves only to check its length of 16 bytes. What gets hashed is the trimmed
// Base64 text as the client sent it, because the client computes its expected answer from that
// same text.
std::optional<QByteArray> websocketAccept(const QByteArray& key) {
    const QByteArray trimmed = key.trimmed();
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 16)
        return std::nullopt;
    const QByteArray keyed = trimmed + QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(keyed, QCryptographicHash::Sha1).toBase64();
}

QByteArray websocketFrame(WsOpcode opcode, const QByteArray& payload) {
    QByteArray frame;
    // Ten is the largest header written here: two fixed bytes plus an eight-byte length.
    frame.reserve(payload.size() + 10);
    frame.append(char(0x80 | quint8(opcode)));
    const quint64 n = quint64(payload.size());
    // The shortest length form that fits is chosen. A payload of 125 bytes is written as 125, one
    // of 200 as 126, 0, 200, and one of 65536 as 127 followed by eight bytes, highest first.
    if (n < 126) {
        frame.append(char(n));
    } else if (n <= 0xffff) {
        frame.append(char(126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xff));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((n >> shift) & 0xff));
    }
    frame.append(payload);
    return frame;
}

QByteArray websocketClose(quint16 code, const QByteArray& reason) {
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xff));
    // A control frame may carry 125 bytes, and the code has taken two of them.
    payload.append(reason.left(123));
    return websocketFrame(WsOpcode::Close, payload);
}

namespace {

// Strict UTF-8 as the websocket standard asks of text: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short.
bool validUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        uchar low = 0x80, high = 0xbf; // the allowed range of the second byte
        // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII
        // characters.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            // The second byte's range is narrowed where the lead byte alone is not enough: after
            // 0xe0 a lower value would be overlong, after 0xed a higher one would be a surrogate.
            // Likewise 0xf0 and 0xf4 below guard against overlong forms and values past U+10FFFF.
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        // The length test must come first, since it keeps the reads of p[i + 1] and the later
        // bytes inside the buffer.
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace

// A frame is removed from the buffer only once it is whole, so after nullopt the caller keeps the
// bytes, appends more, and parsing starts again at the same header. One buffer can hold several
// frames, so a caller drains it by calling until nullopt. A ping between two fragments is returned
// at once and leaves the partial message as it was.
std::optional<FrameDecoder::Event> FrameDecoder::next(QByteArray& buffer) {
    const auto failed = [this](quint16 code, const char* why) {
        m_done = true;
        Event e;
        e.kind = Event::Failed;
        e.code = code;
        e.payload = why;
        return e;
    };
    while (!m_done) {
        if (buffer.size() < 2)
            return std::nullopt;
        const auto* b = reinterpret_cast<const uchar*>(buffer.constData());
        const bool fin = b[0] & 0x80;
        if (b[0] & 0x70)
            return failed(wsclose::protocolError, "reserved bits set");
        const quint8 op = b[0] & 0x0f;
        if (!(b[1] & 0x80))
            return failed(wsclose::protocolError, "client frames must be masked");
        quint64 length = b[1] & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            if (buffer.size() < 4)
                return std::nullopt;
            length = (quint64(b[2]) << 8) | b[3];
            header = 4;
        } else if (length == 127) {
            if (buffer.size() < 10)
                return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | b[2 + i];
            // With the top bit clear, the length fits a signed size and the sums below cannot
            // wrap.
            if (length >> 63)
                return failed(wsclose::protocolError, "frame length out of range");
            header = 10;
        }
        const bool control = op & 0x08;
        if (control && (!fin || length > 125))
            return failed(wsclose::protocolError, "bad control frame");
        if (op != 0 && op != 1 && op != 2 && op != 8 && op != 9 && op != 10)
            return failed(wsclose::protocolError, "unknown opcode");
        // Tested on the announced length, before the payload has arrived, and on the sum of the
        // fragments so far. With a limit of 1048576, a fragment of 700000 passes and a following
        // one of 400000 fails.
        if (!control && quint64(m_message.size()) + length > quint64(m_maxMessage))
            return failed(wsclose::tooBig, "message too big");
        if (quint64(buffer.size()) < quint64(header) + 4 + length)
            return std::nullopt;
        const QByteArray mask = buffer.mid(header, 4);
        QByteArray payload = buffer.mid(header + 4, qsizetype(length));
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        buffer.remove(0, header + 4 + qsizetype(length));

        Event e;
        switch (WsOpcode(op)) {
        case WsOpcode::Ping:
            e.kind = Event::Ping;
            e.payload = payload;
            return e;
        case WsOpcode::Pong:
            e.kind = Event::Pong;
            e.payload = payload;
            return e;
        case WsOpcode::Close:
            if (payload.size() == 1)
                return failed(wsclose::protocolError, "bad close frame");
            m_done = true;
            e.kind = Event::Close;
            // Bytes 0x03 0xe8 give 1000. An empty close frame is reported as 1005, which stands
            // for no code received.
            e.code = payload.size() >= 2 ? quint16((uchar(payload[0]) << 8) | uchar(payload[1])) : 1005;
            e.payload = payload.mid(2);
            if (!validUtf8(e.payload))
                return failed(wsclose::invalidPayload, "close reason is not UTF-8");
            return e;
        case WsOpcode::Continuation:
            if (!m_inMessage)
                return failed(wsclose::protocolError, "continuation without a message");
            m_message += payload;
            break;
        case WsOpcode::Text:
        case WsOpcode::Binary:
            if (m_inMessage)
                return failed(wsclose::protocolError, "new message inside a fragmented one");
            m_inMessage = true;
            m_messageOpcode = WsOpcode(op);
            m_message = payload;
            break;
        }
        // Without the final bit the loop goes on to the next frame in the buffer, keeping the
        // partial message in m_message.
        if (fin) {
            m_inMessage = false;
            e.kind = Event::Message;
            e.opcode = m_messageOpcode;
            e.payload = std::exchange(m_message, {});
            // Checked on the joined text, because a fragment may end in the middle of a character.
            if (e.opcode == WsOpcode::Text && !validUtf8(e.payload))
                return failed(wsclose::invalidPayload, "text is not UTF-8");
            return e;
        }
    }
    return std::nullopt;
}

namespace {

// Undefined means the key was absent, which is accepted like null. Booleans, arrays and objects
// are refused.
bool isRef(const QJsonValue& v) {
    return v.isString() || v.isNull() || v.isUndefined() || v.isDouble();
}

QJsonValue refOut(const QJsonValue& v) {
    // Refs go back as the client's strings; a number is answered as its text, as Phoenix would.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
}

} // namespace

std::optional<PhoenixMessage> parsePhoenix(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue topic = o.value(u"topic");
    const QJsonValue event = o.value(u"event");
    const QJsonValue payload = o.value(u"payload");
    const QJsonValue ref = o.value(u"ref");
    const QJsonValue joinRef = o.value(u"join_ref");
    if (!topic.isString() || !event.isString() || !isRef(ref) || !isRef(joinRef))
        return std::nullopt;
    // An absent or null payload is accepted and becomes an empty object through toObject() below.
    if (!payload.isObject() && !payload.isUndefined() && !payload.isNull())
        return std::nullopt;
    PhoenixMessage m;
    m.topic = topic.toString();
    m.event = event.toString();
    m.payload = payload.toObject();
    m.ref = refOut(ref);
    m.joinRef = refOut(joinRef);
    return m;
}

QByteArray phoenixText(const PhoenixMessage& message, bool withJoinRef) {
    QJsonObject o{{u"topic"_qs, message.topic},
                  {u"event"_qs, message.event},
                  {u"payload"_qs, message.payload},
                  {u"ref"_qs, message.ref}};
    if (withJoinRef)
        o.insert(u"join_ref"_qs, message.joinRef);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Topic and both refs are copied from the request, so the client can pair the reply with what it
// sent.
QByteArray phoenixReply(const PhoenixMessage& to, const QString& status, const QJsonObject& response) {
    PhoenixMessage reply;
    reply.topic = to.topic;
    reply.event = QStringLiteral("phx_reply");
    reply.payload = QJsonObject{{u"status"_qs, status}, {u"response"_qs, response}};
    reply.ref = to.ref;
    reply.joinRef = to.joinRef;
    return phoenixText(reply);
}

} // namespace ostrel::gateway
