// Mapping in the pages of fresh memory before it is written.
#pragma once

#include <cstddef>

namespace qv::sys {

// Asks the kernel to map the whole pages of [data, data + bytes) in now,
// writable, so that the first writes to them take no page faults; their
// contents are left as they are. Best effort: an older kernel does nothing.
// Safe beside threads that write the same memory.
void prefault(const void* data, std::size_t bytes);

}  // namespace qv::sys
