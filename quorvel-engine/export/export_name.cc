/*
 * Builds the file-name part and the verdict line of an export, using only the strings passed in.
 */
#include "quorvel-engine/export/export_name.h"

#include <fmt/format.h>

namespace qv::exports {

// "Élan RSI (14)" gives "lan-rsi-14": a leading hyphen is never added, runs collapse to one and
// trailing ones are trimmed.
std::string name_slug(std::string_view name) {
  std::string slug;
  for (char ch : name) {
    if (slug.size() >= 48) break;
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += ch;
    else if (c >= 0x80 && (c & 0xC0) == 0x80) continue;  // the rest of a character already turned into a hyphen
    else if (!slug.empty() && !slug.ends_with('-')) slug += '-';
  }
  while (slug.ends_with('-')) slug.pop_back();
  return slug.empty() ? "strategy" : slug;
}

std::string with_verdict(std::string_view code, std::string_view comment) {
  std::string line = fmt::format("{} {}\n", comment, kVerdict);
  // A "#!" line works only as the first line, so the verdict goes below it.
  if (code.starts_with("#!")) {
    std::size_t end = code.find('\n');
    if (end != std::string_view::npos) {
      std::string out(code.substr(0, end + 1));
      out += line;
      out += code.substr(end + 1);
      return out;
    }
  }
  return line + std::string(code);
}

}  // namespace qv::exports
