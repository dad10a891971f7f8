/*
 * Opens libpulse at run time and fills one process-wide table of function pointers from it. The
 * first PulseLibrary::load() runs open() under a once flag, and later calls get the stored answer,
 * whether success or failure. pulse() hands out the same table without checking it, so a
 * successful load() has to come first.
 */
#include "platform/pulselibrary.h"

#include <QLoggingCategory>
#include <dlfcn.h>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcPulse)

namespace {
PulseLibrary library;
const PulseLibrary* loaded = nullptr;
std::once_flag opened;

const PulseLibrary* open() {
    void* handle = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qCWarning(lcPulse) << "cannot load the sound server's client library:" << ::dlerror();
        return nullptr;
    }
    bool complete = true;
// A missing symbol does not end the pass, so one run logs every name the library lacks.
#define OSTREL_PULSE_RESOLVE(name)                                                                           \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                              \
    if (!library.name) {                                                                                     \
        qCWarning(lcPulse) << "the sound server's client library lacks" << #name;                            \
        complete = false;                                                                                    \
    }
    OSTREL_PULSE_FUNCTIONS(OSTREL_PULSE_RESOLVE)
#undef OSTREL_PULSE_RESOLVE
    // Kept open for the rest of the process: its threads and callbacks may outlive any one client.
    return complete ? &library : nullptr;
}
} // namespace

const PulseLibrary* PulseLibrary::load() {
    // Threads that arrive during the first open() wait here for its result; a failed open is not
    // tried again.
    std::call_once(opened, [] { loaded = open(); });
    return loaded;
}

const PulseLibrary& pulse() {
    return library;
}
