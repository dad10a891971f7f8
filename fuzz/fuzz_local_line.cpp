// The local line's records: decoding must never crash, and a request or reply that decodes must
// encode to bytes that decode to the same thing.

#include "platform/localline.h"

#include <cstdlib>

namespace {
bool same(const LocalLine::Request& a, const LocalLine::Request& b) {
    // Presence is compared first: past that test both sides agree, so an empty a.content means
    // neither has one, and b.content can be dereferenced.
    const bool content =
        a.content.has_value() == b.content.has_value() &&
        (!a.content || (a.content->text == b.content->text && a.content->richText == b.content->richText &&
                        a.content->image == b.content->image));
    return a.kind == b.kind && a.arguments == b.arguments && a.workingDirectory == b.workingDirectory &&
           content;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<LocalLine::Request> request = LocalLine::decodeRequest(bytes)) {
        // The check compares decoded values, not bytes, so input that spells a request differently
        // from what encode() writes is no failure. A second decode that yields nothing aborts just
        // as a changed field does.
        const std::optional<LocalLine::Request> again = LocalLine::decodeRequest(LocalLine::encode(*request));
        if (!again || !same(*request, *again))
            std::abort();
    }
    // The same bytes are tried as a reply whether or not they decoded as a request.
    if (const std::optional<LocalLine::Reply> reply = LocalLine::decodeReply(bytes)) {
        const std::optional<LocalLine::Reply> again = LocalLine::decodeReply(LocalLine::encode(*reply));
        if (!again || again->exitCode != reply->exitCode || again->out != reply->out ||
            again->err != reply->err)
            std::abort();
    }
    return 0;
}
