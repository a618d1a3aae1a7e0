#include "qv-sys/prefault.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace qv::sys {
namespace {

TEST(Prefault, LeavesWhatTheMemoryHoldsAsItWas) {
  // Unaligned ranges of a large allocation, part of it written before, and
  // ranges too small to hold a whole page.
  constexpr std::size_t kBytes = std::size_t{8} << 20;
  auto memory = std::make_unique<unsigned char[]>(kBytes);
  for (std::size_t i = 0; i < kBytes; i += 4093) memory[i] = static_cast<unsigned char>(i % 251 + 1);
  for (auto [start, length] : {std::pair<std::size_t, std::size_t>{0, kBytes}, {17, kBytes - 4000}, {4095, 2},
                               {100, 0}, {kBytes - 1, 1}})
    prefault(memory.get() + start, length);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kBytes; ++i)
    wrong += memory[i] != (i % 4093 == 0 ? static_cast<unsigned char>(i % 251 + 1) : 0);
  EXPECT_EQ(wrong, 0u);
  prefault(nullptr, 0);
}

}  // namespace
}  // namespace qv::sys
