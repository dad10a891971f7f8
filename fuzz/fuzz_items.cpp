// The history file and single items: decoding must never crash, and whatever decodes must encode
// to bytes that decode to the same records.

#include "core/error.h"
#include "core/item.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QList<OstrelItem> items = OstrelItems::fromJson(bytes);
        if (OstrelItems::fromJson(OstrelItems::toJson(items)) != items)
            std::abort();
    } catch (const OstrelError&) {
    }
    try {
        const OstrelItem item = OstrelItem::fromJson(bytes);
        if (!(OstrelItem::fromJson(item.toJson()) == item))
            std::abort();
    } catch (const OstrelError&) {
    }
    return 0;
}
