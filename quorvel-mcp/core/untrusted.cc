/*
 * Copies text one character at a time, replacing invalid bytes and escaping listed characters, and
 * stops before the piece that would pass the limit.
 */
#include "quorvel-mcp/core/untrusted.h"

#include <algorithm>

#include <fmt/format.h>

#include "qv-sys/utf8.h"

namespace qv::mcp::text {

bool escaped(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

std::string untrusted_up_to(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(limit, text.size()));
  // Room for the dots is held back from the start, so text longer than limit - 3 is cut even if it
  // would fit: eight letters at a limit of 10 come out as seven and "...". A limit below 3 would
  // wrap around here.
  const std::size_t room = limit - 3;
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    const sys::Utf8Sequence seq = sys::utf8_sequence(text, i);
    piece.clear();
    if (!seq.valid()) {
      piece = "\xEF\xBF\xBD";
    } else if (const char32_t c = sys::code_point_at(text, i, seq.length); escaped(c)) {
      piece = fmt::format("\\u{{{:04x}}}", static_cast<std::uint32_t>(c));
    } else {
      piece.assign(text.substr(i, seq.length));
    }
    if (out.size() + piece.size() > room) {
      out += "...";
      return out;
    }
    out += piece;
    i += seq.length;
  }
  return out;
}

}  // namespace qv::mcp::text
