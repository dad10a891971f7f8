// The service's replies and the identity files: decoding must never crash, and the records that are
// also written (registration, configuration) must read back to the same values.

#include "core/error.h"
#include "core/records.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        switch (data[0] % 7) {
        case 0: {
            const OstrelManifest m = OstrelManifest::fromJson(bytes);
            if (m.revision.isNull())
                std::abort();
            break;
        }
        case 1:
            OstrelDevice::listFromJson(bytes);
            break;
        case 2: {
            const OstrelRegistration r = OstrelRegistration::fromJson(bytes);
            const OstrelRegistration back = OstrelRegistration::fromJson(r.toJson());
            if (back.id != r.id || back.name != r.name || back.former != r.former)
                std::abort();
            break;
        }
        case 3:
            OstrelInvite::fromJson(bytes);
            break;
        case 4:
            OstrelOperationResult::fromJson(bytes);
            break;
        case 5:
            BoolResult::fromJson(bytes);
            break;
        default: {
            const CloudConfiguration c = CloudConfiguration::fromJson(bytes);
            const CloudConfiguration back = CloudConfiguration::fromJson(c.toJson());
            // The stored form is the encoded text: compare that (QUrl keeps parse details beyond it).
            if (back.url.toString(QUrl::FullyEncoded) != c.url.toString(QUrl::FullyEncoded) ||
                back.publishableKey != c.publishableKey || back.token != c.token)
                std::abort();
        }
        }
    } catch (const OstrelError&) {
    }
    return 0;
}
