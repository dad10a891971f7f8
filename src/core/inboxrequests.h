#pragma once

// Inbox's request bodies, shared by its sync and devices files (not for other rooms' use).

#include "core/json.h"

namespace InboxRequests {
// Request bodies are built outside the coroutines and kept in named variables: GCC 12 destroys some
// temporaries of a co_await expression twice.
inline JsonObject body1(const char* key, JsonValue value) {
    JsonObject o;
    o.append({QString::fromLatin1(key), std::move(value)});
    return o;
}

inline JsonObject body2(const char* key1, JsonValue value1, const char* key2, JsonValue value2) {
    JsonObject o = body1(key1, std::move(value1));
    o.append({QString::fromLatin1(key2), std::move(value2)});
    return o;
}
} // namespace InboxRequests
