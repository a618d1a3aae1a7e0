#include "qv-sentinel/pysrc/utf8_check.h"

#include <fmt/format.h>

namespace qv::pysrc {

namespace {

std::string message(std::string_view s, std::size_t start, std::size_t end, const char* reason) {
  if (end - start == 1)
    return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                       static_cast<unsigned char>(s[start]), start, reason);
  return fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", start, end - 1, reason);
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return message(s, i, i + 1, "invalid start byte");
    }
    // Like Python, the bad sequence is the longest valid prefix of one.
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= s.size()) return message(s, i, j, "unexpected end of data");
      auto c = static_cast<unsigned char>(s[j]);
      bool ok = k == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return message(s, i, j, "invalid continuation byte");
    }
    i = j;
  }
  return std::nullopt;
}

}  // namespace qv::pysrc
