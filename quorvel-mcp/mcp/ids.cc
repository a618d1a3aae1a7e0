/*
 * Checks and normalises hexadecimal texts with plain character ranges, so the locale plays no
 * part. Both functions rest on lower_hex, and norm_sha alone accepts upper case.
 */
#include "quorvel-mcp/mcp/ids.h"

namespace qv::mcp {
namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool config::is_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!lower_hex(c)) return false;
  }
  return true;
}

std::optional<std::string> app::norm_sha(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  if (text.starts_with(prefix)) {
    text.remove_prefix(prefix.size());
    if (text.empty()) return std::nullopt;
  }
  if (text.size() != 64) return std::nullopt;
  std::string out;
  for (char c : text) {
    // Lowering comes before the digit test: F passes as f, while G becomes g and is refused.
    const char low = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (!lower_hex(low)) return std::nullopt;
    out.push_back(low);
  }
  return out;
}

}  // namespace qv::mcp
