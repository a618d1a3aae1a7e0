// Unsigned arithmetic that stops at the type's largest value instead of
// wrapping: counts and byte sums that must never read smaller than they are.
#pragma once

#include <cstdint>
#include <limits>

namespace qv::sys {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

}  // namespace qv::sys
