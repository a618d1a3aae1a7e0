// Digests written as text, compared the way approved hashes are: equal when
// they differ only in ASCII case.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::sys {

inline bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

}  // namespace qv::sys
