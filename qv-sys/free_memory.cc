#include "qv-sys/free_memory.h"

#include <malloc.h>

namespace qv::sys {

void release_free_memory() { ::malloc_trim(0); }

void share_heaps(int count) { ::mallopt(M_ARENA_MAX, count); }

}  // namespace qv::sys
