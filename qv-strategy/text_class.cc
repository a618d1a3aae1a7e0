/*
 * Classifies code points by binary search in two range tables, and builds the text scan and the
 * Python-style strips on that. Texts are first decoded into pairs of byte offset and code point,
 * so the strips cut on character boundaries. The strips return views into the caller's text, which
 * must outlive them.
 */
#include "qv-strategy/text_class.h"

#include <algorithm>
#include <vector>

#include "qv-sys/utf8.h"

namespace qv::ir {

namespace {

struct Range {
  char32_t lo, hi;
};

// Both tables must stay sorted by lo and free of overlaps, because in() searches them by halves.
constexpr Range kControl[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

constexpr Range kSpace[] = {
    {0x0009, 0x000D}, {0x001C, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

template <std::size_t N>
bool in(const Range (&table)[N], char32_t c) {
  // Finds the first range starting above c; the one before it is the sole candidate. For 0x21 in
  // kSpace that is 0x1C-0x20, whose hi is too small, so the answer is false.
  const Range* it = std::upper_bound(table, table + N, c, [](char32_t v, const Range& r) { return v < r.lo; });
  return it != table && c <= (it - 1)->hi;
}

// The code point boundaries of a valid UTF-8 text, with each code point.
std::vector<std::pair<std::size_t, char32_t>> code_points(std::string_view text) {
  std::vector<std::pair<std::size_t, char32_t>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t c = 0;
    if (!sys::next_code_point(text, i, c)) {
      // A malformed byte counts as U+FFFD, which is in neither table, and moving on one byte
      // guarantees progress.
      c = 0xFFFD;
      i = at + 1;
    }
    out.push_back({at, c});
  }
  return out;
}

}  // namespace

bool is_control_char(char32_t c) { return in(kControl, c); }
bool is_py_space(char32_t c) { return in(kSpace, c); }

bool has_control(std::string_view text) {
  for (auto [at, c] : code_points(text))
    if (is_control_char(c)) return true;
  return false;
}

std::string_view py_rstrip(std::string_view text) {
  auto cps = code_points(text);
  std::size_t end = text.size();
  // The cut moves back to the start byte of each trailing space; a text of spaces alone ends at 0.
  for (auto it = cps.rbegin(); it != cps.rend() && is_py_space(it->second); ++it) end = it->first;
  return text.substr(0, end);
}

std::string_view py_strip(std::string_view text) {
  auto cps = code_points(text);
  // Stays at the end when no other character is found, which gives an empty view.
  std::size_t start = text.size();
  for (auto [at, c] : cps)
    if (!is_py_space(c)) {
      start = at;
      break;
    }
  return py_rstrip(text.substr(start));
}

}  // namespace qv::ir
