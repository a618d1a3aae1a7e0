/*
 * Copies the text up to the first CR, then rewrites the rest byte by byte.
 */
#include "qv-sentinel/report/newlines.h"

namespace qv::report {

std::string normalize_newlines(std::string_view text) {
  std::size_t cr = text.find('\r');
  if (cr == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, cr));
  out.reserve(text.size());
  for (std::size_t i = cr; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the LF of a pair: "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace qv::report
