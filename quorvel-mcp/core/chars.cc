/*
 * Decodes UTF-8 into code points and counts those left after trimming, so a limit measures
 * characters and not bytes.
 */
#include "quorvel-mcp/core/chars.h"

#include "qv-sys/utf8.h"

namespace qv::mcp::text {

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto seq = sys::utf8_sequence(s, i);
    // An invalid sequence still adds one character, U+FFFD, and the loop then moves on by the
    // length reported for it.
    out.push_back(seq.valid() ? sys::code_point_at(s, i, seq.length) : 0xFFFD);
    i += seq.length;
  }
  return out;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// White space inside the text counts: " a b " gives 3. Text of white space alone gives 0, as the
// first loop then carries begin up to end.
std::size_t trimmed_chars(std::string_view s) {
  const std::vector<char32_t> cs = code_points(s);
  std::size_t begin = 0;
  std::size_t end = cs.size();
  while (begin < end && white_space(cs[begin])) ++begin;
  while (end > begin && white_space(cs[end - 1])) --end;
  return end - begin;
}

}  // namespace qv::mcp::text
