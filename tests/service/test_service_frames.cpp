// The realtime websocket's bytes on their own: the handshake's answer, a client's frames as they may
// arrive (split anywhere, fragmented, with pings between), the refusals that end a stream, and the
// channel messages they carry.
#include "realtimeprotocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace ostrel::gateway;

namespace {

// Builds one frame as a client would send it. The first byte is passed raw so that tests can make
// invalid ones: its top bit marks the last fragment and its low four bits are the opcode, so 0x81
// is a whole text and 0x01 the start of a fragmented one.
QByteArray clientFrame(quint8 first, const QByteArray& payload, bool masked = true) {
    QByteArray f(1, char(first));
    const quint8 maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f.append(char(maskBit | payload.size()));
    } else if (payload.size() <= 0xffff) {
        // Lengths from 126 to 65535 are written as the marker 126 and two bytes, high byte first:
        // 300 becomes 126, 0x01, 0x2c.
        f.append(char(maskBit | 126));
        f.append(char(payload.size() >> 8));
        f.append(char(payload.size() & 0xff));
    } else {
        f.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            f.append(char((quint64(payload.size()) >> shift) & 0xff));
    }
    // An unmasked frame carries neither mask bit nor key; clients may not send one, so this serves
    // the refusal test.
    if (!masked)
        return f + payload;
    // A fixed key keeps the streams the same on every run. Payload byte i is combined with key
    // byte i % 4.
    const QByteArray mask = "\x37\xfa\x21\x3d";
    f.append(mask);
    for (qsizetype i = 0; i < payload.size(); ++i)
        f.append(char(payload[i] ^ mask[i % 4]));
    return f;
}

using Event = FrameDecoder::Event;

// Every event of the stream, fed `step` bytes at a time (0: all at once).
QList<Event> decode(const QByteArray& stream, int step, qint64 maxMessage = 1024) {
    // One decoder serves the whole stream, since an unfinished message has to be remembered from
    // one frame to the next.
    FrameDecoder d(maxMessage);
    QList<Event> events;
    QByteArray buffer;
    for (qsizetype at = 0; at < stream.size() || (at == stream.size() && buffer.size());) {
        const qsizetype n = step == 0 ? stream.size() : step;
        buffer += stream.mid(at, n);
        at += n;
        // One piece may complete several frames, so events are taken until next has none to give.
        // This also relies on next going quiet after a close or a failure.
        while (auto e = d.next(buffer))
            events << *e;
        // All input is fed and drained by now; a partial frame left in the buffer can give no more
        // events.
        if (at >= stream.size())
            break;
    }
    return events;
}

// Turns the events into one line of text, such as "ping:p|text:hello", so a table row can state
// kinds, order, payloads and close codes together and a failure prints readably.
QString describe(const QList<Event>& events) {
    QStringList out;
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::Message:
            out << (e.opcode == WsOpcode::Text ? u"text:"_qs : u"binary:"_qs) + QString::fromUtf8(e.payload);
            break;
        case Event::Ping:
            out << u"ping:"_qs + QString::fromUtf8(e.payload);
            break;
        case Event::Pong:
            out << u"pong"_qs;
            break;
        case Event::Close:
            out << u"close:%1:%2"_qs.arg(e.code).arg(QString::fromUtf8(e.payload));
            break;
        case Event::Failed:
            out << u"failed:%1"_qs.arg(e.code);
            break;
        }
    }
    return out.join(u'|');
}

} // namespace

// Tests the protocol functions directly on byte arrays, without a socket or server. Client streams
// go through clientFrame, decode and describe; server frames are compared byte by byte; channel
// messages are parsed and then answered.
class ServiceFramesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handshakeAnswer() {
        // The example of the websocket standard.
        QCOMPARE(websocketAccept("dGhlIHNhbXBsZSBub25jZQ=="),
                 std::optional<QByteArray>("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        // A key that is not base64, or does not decode to 16 bytes, gives no answer at all instead
        // of a wrong one.
        QCOMPARE(websocketAccept("not base64!"), std::nullopt);
        QCOMPARE(websocketAccept(QByteArray(24, 'A').toBase64()), std::nullopt); // 24 bytes, not 16
    }

    void frames_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("events");
        // Far above decode's limit of 1024 bytes, and long enough to need the 64-bit length form.
        const QByteArray big(70000, 'b');
        QTest::newRow("text") << clientFrame(0x81, "hello") << u"text:hello"_qs;
        QTest::newRow("two texts") << clientFrame(0x81, "a") + clientFrame(0x81, "b") << u"text:a|text:b"_qs;
        QTest::newRow("16-bit length")
            << clientFrame(0x81, QByteArray(300, 'x')) << u"text:"_qs + QString(300, u'x');
        // Control frames may come between the fragments of a message. The ping is reported at
        // once, before the text that started earlier is complete.
        QTest::newRow("fragments with a ping between") << clientFrame(0x01, "he") + clientFrame(0x89, "p") +
                                                              clientFrame(0x00, "ll") + clientFrame(0x80, "o")
                                                       << u"ping:p|text:hello"_qs;
        QTest::newRow("binary") << clientFrame(0x82, "\x01\x02") << u"binary:\x01\x02"_qs;
        QTest::newRow("pong") << clientFrame(0x8a, "") << u"pong"_qs;
        // 0x03 0xe8 is 1000, high byte first. The literal is split before "bye" because a \x
        // escape would take the b as another hex digit.
        QTest::newRow("close with code, then nothing more read") << clientFrame(0x88, "\x03\xe8"
                                                                                      "bye") +
                                                                        clientFrame(0x81, "late")
                                                                 << u"close:1000:bye"_qs;
        // 1005 is the standard's code for a close that carried none.
        QTest::newRow("close without code") << clientFrame(0x88, "") << u"close:1005:"_qs;
        QTest::newRow("unmasked") << clientFrame(0x81, "a", false) << u"failed:1002"_qs;
        // 0xc1 is 0x81 plus the first reserved bit, which is only allowed when an extension has
        // been agreed.
        QTest::newRow("reserved bit") << clientFrame(0xc1, "a") << u"failed:1002"_qs;
        QTest::newRow("unknown opcode") << clientFrame(0x83, "a") << u"failed:1002"_qs;
        QTest::newRow("fragmented ping") << clientFrame(0x09, "a") << u"failed:1002"_qs;
        // Control frames may carry at most 125 bytes, so 126 is the first length refused.
        QTest::newRow("long ping") << clientFrame(0x89, QByteArray(126, 'p')) << u"failed:1002"_qs;
        QTest::newRow("continuation alone") << clientFrame(0x80, "a") << u"failed:1002"_qs;
        QTest::newRow("text inside a fragmented text")
            << clientFrame(0x01, "a") + clientFrame(0x81, "b") << u"failed:1002"_qs;
        // A close payload is empty or starts with a two-byte code, so a single byte cannot be
        // valid.
        QTest::newRow("one-byte close") << clientFrame(0x88, "x") << u"failed:1002"_qs;
        QTest::newRow("not UTF-8") << clientFrame(0x81, "\xff\xfe") << u"failed:1007"_qs;
        QTest::newRow("UTF-8 cut short") << clientFrame(0x81, "caf\xc3") << u"failed:1007"_qs;
        // C0 AF spells "/" in two bytes where one is enough. The row after it encodes U+D800, half
        // of a surrogate pair. UTF-8 forbids both.
        QTest::newRow("overlong UTF-8") << clientFrame(0x81, "\xc0\xaf") << u"failed:1007"_qs;
        QTest::newRow("surrogate in UTF-8") << clientFrame(0x81, "\xed\xa0\x80") << u"failed:1007"_qs;
        // The two bytes of é, C3 A9, fall into different fragments. UTF-8 has to be judged across
        // the whole message, because the first fragment alone looks cut short.
        QTest::newRow("UTF-8 split across fragments")
            << clientFrame(0x01, "caf\xc3") + clientFrame(0x80, "\xa9 \xf0\x9f\x99\x82")
            << u"text:café 🙂"_qs;
        QTest::newRow("close reason not UTF-8") << clientFrame(0x88, "\x03\xe8\xff") << u"failed:1007"_qs;
        QTest::newRow("too big at once") << clientFrame(0x81, big) << u"failed:1009"_qs;
        // Each fragment fits the limit, but together they make 1100 bytes, more than 1024, so the
        // limit has to count the whole message.
        QTest::newRow("too big in fragments")
            << clientFrame(0x01, QByteArray(1000, 'a')) + clientFrame(0x80, QByteArray(100, 'a'))
            << u"failed:1009"_qs;
        // The header alone must bring the refusal, as no key or payload follows. The size is given
        // because the literal contains zero bytes, which would otherwise end it.
        QTest::newRow("64-bit length with the top bit")
            << QByteArray("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10) << u"failed:1002"_qs;
    }

    void frames() {
        QFETCH(QByteArray, stream);
        QFETCH(QString, events);
        // Pieces of 1, 3 and 7 bytes cut through headers, lengths, keys and payloads at different
        // places; the events must be the same as when everything arrives at once.
        for (int step : {0, 1, 3, 7})
            QVERIFY2(describe(decode(stream, step)) == events,
                     qPrintable(u"step %1: %2"_qs.arg(step).arg(describe(decode(stream, step)))));
    }

    // Server frames are never masked, so the second byte is the plain length or marker: 0x7e then
    // 0x012c for 300, 0x7f then eight bytes ending in 0x011170 for 70000. In the close frame, 0x13
    // is 19: two bytes of code and 17 of reason.
    void serverFrames() {
        QCOMPARE(websocketFrame(WsOpcode::Text, "hi"), QByteArray("\x81\x02hi"));
        const QByteArray medium = websocketFrame(WsOpcode::Text, QByteArray(300, 'x'));
        QCOMPARE(medium.left(4), QByteArray("\x81\x7e\x01\x2c", 4));
        const QByteArray large = websocketFrame(WsOpcode::Text, QByteArray(70000, 'x'));
        QCOMPARE(large.left(10), QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
        QCOMPARE(websocketClose(1000, "heartbeat timeout"), QByteArray("\x88\x13\x03\xe8heartbeat timeout"));
    }

    // The accepted rows show what may vary: join_ref can be missing, ref can be a number and
    // payload can be null. Topic must be a string, payload may not be an array, and the message
    // must be an object, not the array form.
    void channelMessages_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("join")
            << QByteArray(
                   R"({"topic":"realtime:t","event":"phx_join","payload":{"config":{}},"ref":"1","join_ref":"1"})")
            << true;
        QTest::newRow("no join_ref")
            << QByteArray(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"2"})") << true;
        QTest::newRow("numeric ref") << QByteArray(
                                            R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":3})")
                                     << true;
        QTest::newRow("null payload")
            << QByteArray(R"({"topic":"phoenix","event":"heartbeat","payload":null,"ref":"4"})") << true;
        QTest::newRow("array form") << QByteArray(R"(["1","1","realtime:t","phx_join",{}])") << false;
        QTest::newRow("topic not a string") << QByteArray(R"({"topic":1,"event":"x","payload":{}})") << false;
        QTest::newRow("payload an array") << QByteArray(R"({"topic":"t","event":"x","payload":[]})") << false;
        QTest::newRow("ref an object")
            << QByteArray(R"({"topic":"t","event":"x","payload":{},"ref":{}})") << false;
        QTest::newRow("broken") << QByteArray(R"({"topic":"t",)") << false;
    }

    void channelMessages() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const std::optional<PhoenixMessage> m = parsePhoenix(text);
        QCOMPARE(m.has_value(), valid);
        // A refused message leaves nothing to reply to, so those rows end here.
        if (!m)
            return;
        const QJsonObject reply = QJsonDocument::fromJson(phoenixReply(*m, u"ok"_qs, {})).object();
        QCOMPARE(reply.value(u"topic").toString(), m->topic);
        QCOMPARE(reply.value(u"event").toString(), u"phx_reply"_qs);
        QCOMPARE(reply.value(u"payload").toObject(),
                 (QJsonObject{{u"status"_qs, u"ok"_qs}, {u"response"_qs, QJsonObject()}}));
        // Refs go back as the strings the client sent (a number as its text), a missing join_ref as null.
        const QJsonObject sent = QJsonDocument::fromJson(text).object();
        const QJsonValue ref = sent.value(u"ref");
        QCOMPARE(reply.value(u"ref"), ref.isDouble() ? QJsonValue(QString::number(ref.toInt())) : ref);
        // A key that is absent reads as undefined in Qt, which is not equal to null. The reply
        // therefore has to contain join_ref with an explicit null when the client sent none.
        QCOMPARE(reply.value(u"join_ref"),
                 sent.contains(u"join_ref") ? sent.value(u"join_ref") : QJsonValue());
    }
};

QTEST_MAIN(ServiceFramesTest)
#include "test_service_frames.moc"
