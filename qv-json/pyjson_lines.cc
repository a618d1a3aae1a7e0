#include "qv-json/pyjson_lines.h"

#include <cstdint>
#include <cstring>

namespace qv::pyjson {

namespace {

// The length of the line end at text[i], 0 when there is none.
std::size_t line_end_at(std::string_view text, std::size_t i) {
  switch (static_cast<unsigned char>(text[i])) {
    case '\n': case '\v': case '\f': case 0x1C: case 0x1D: case 0x1E: return 1;
    case '\r': return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case 0xC2: return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        auto c = static_cast<unsigned char>(text[i + 2]);
        if (c == 0xA8 || c == 0xA9) return 3;
      }
      return 0;
    default: return 0;
  }
}

// Whether any of the eight bytes can begin a line end: a control byte or
// the lead byte of a multi-byte sequence. Most bytes of a journal are neither.
bool may_end_line(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (below_space | (word & kHigh)) != 0;
}

}  // namespace

std::vector<std::string_view> splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  splitlines(text, lines);
  return lines;
}

void splitlines(std::string_view text, std::vector<std::string_view>& lines) {
  lines.clear();
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (!may_end_line(word)) {
        i += 8;
        continue;
      }
    }
    std::size_t end = line_end_at(text, i);
    if (end == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += end;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
}

}  // namespace qv::pyjson
