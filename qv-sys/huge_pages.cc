/*
 * Trims a range to the whole 2 MB pages inside it and passes those to madvise.
 */
#include "qv-sys/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qv::sys {

void advise_huge_pages(const void* p, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  // Start rounds up, end down: 3 MB to 9 MB becomes 4 to 8.
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace qv::sys
