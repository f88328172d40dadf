#include "system/HeapPolicy.h"

#include <malloc.h>

namespace velquor {

void use_heap_policy() {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void release_free_heap() {
    ::malloc_trim(0);
}

} // namespace velquor
