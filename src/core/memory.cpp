#include "core/memory.h"

#include <malloc.h>

namespace OstrelMemory {
void returnFreedMemory() {
    ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    ::mallopt(M_ARENA_MAX, 2);
}
} // namespace OstrelMemory
