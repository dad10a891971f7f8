// The realtime socket's received messages: decoding never crashes, and what decodes holds only what
// the frame said (a reply has a status, a broadcast an event).

#include "realtime/phoenix.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Phoenix::Message> m = Phoenix::decode(bytes);
    if (m && m->kind == Phoenix::Message::Kind::broadcast && m->event.isNull())
        std::abort();
    if (m && m->kind != Phoenix::Message::Kind::reply && m->ok)
        std::abort();
    return 0;
}
