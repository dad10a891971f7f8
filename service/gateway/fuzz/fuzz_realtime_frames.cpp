// Feeds outside bytes through what the realtime websocket decodes: the frames of a client's stream (in
// two pieces split where the first byte says, as they may arrive) and, for each text message, the
// Phoenix channel message it carries; a message read back must survive being written and read again.
// The input is also tried as a Sec-WebSocket-Key.
#include "realtimeprotocol.h"

#include <QJsonDocument>
#include <cstdint>
#include <cstdlib>

using namespace ostrel::gateway;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto accept = websocketAccept(input))
        check(accept->size() == 28);

    FrameDecoder decoder(4096);
    const qsizetype cut = input.isEmpty() ? 0 : uchar(input[0]) % (input.size() + 1);
    QByteArray stream = input.left(cut);
    QByteArray rest = input.mid(cut);
    bool over = false;
    for (int round = 0; round < 2 && !over; ++round) {
        for (;;) {
            const qsizetype before = stream.size();
            const std::optional<FrameDecoder::Event> e = decoder.next(stream);
            check(stream.size() <= before);
            if (!e)
                break;
            if (e->kind == FrameDecoder::Event::Failed) {
                check(e->code >= 1000 && e->code < 1012);
                check(websocketClose(e->code, e->payload).size() >= 4);
                over = true;
                break;
            }
            if (e->kind == FrameDecoder::Event::Close) {
                over = true;
                break;
            }
            if (e->kind == FrameDecoder::Event::Ping || e->kind == FrameDecoder::Event::Pong) {
                check(e->payload.size() <= 125);
                continue;
            }
            check(e->payload.size() <= 4096);
            if (e->opcode != WsOpcode::Text)
                continue;
            const std::optional<PhoenixMessage> m = parsePhoenix(e->payload);
            if (!m)
                continue;
            const std::optional<PhoenixMessage> again = parsePhoenix(phoenixText(*m));
            check(again && again->topic == m->topic && again->event == m->event &&
                  again->payload == m->payload && again->ref == m->ref && again->joinRef == m->joinRef);
            check(QJsonDocument::fromJson(phoenixReply(*m, QStringLiteral("ok"), {})).isObject());
        }
        stream += rest;
        rest.clear();
    }
    // The whole input as one message's text.
    if (const auto m = parsePhoenix(input))
        check(parsePhoenix(phoenixText(*m)).has_value());
    return 0;
}
