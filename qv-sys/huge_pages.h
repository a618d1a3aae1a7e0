// Large buffers that are about to be written whole can take their fresh
// memory in 2 MB pages: one page fault instead of 512 for each, where the
// kernel lets a program ask for them (transparent huge pages on "madvise").
#pragma once

#include <cstddef>

namespace qv::sys {

// Asks for huge pages over the whole 2 MB pages inside [p, p + bytes) that
// are not yet touched. Only advice: nothing changes where it is refused.
void advise_huge_pages(const void* p, std::size_t bytes);

}  // namespace qv::sys
