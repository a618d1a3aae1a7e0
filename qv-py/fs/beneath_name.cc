#include "qv-py/fs/beneath_name.h"

#include <fmt/format.h>

#include "qv-json/debug_quote.h"

namespace qv::beneath {

namespace {

bool is_hidden_or_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    if (!next_code_point(s, i, c)) return false;
  }
  return true;
}

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::expected<void, OpenError> check_one(std::string_view name) {
  if (!valid_utf8(name)) return std::unexpected(OpenError::bad_name("path is not valid Unicode"));
  for (size_t i = 0; i < name.size();) {
    char32_t c;
    next_code_point(name, i, c);
    if (is_hidden_or_control(c))
      return std::unexpected(OpenError::bad_name("path contains a control, bidi or invisible character"));
  }
  if (name.find(':') != std::string_view::npos)
    return std::unexpected(OpenError::bad_name(fmt::format("path contains ':': {}", json::debug_quote(name))));
  if (starts_with_ascii_nocase(name, kTempPrefix))
    return std::unexpected(OpenError::bad_name(
        fmt::format("names starting {} are the app's temp files: {}", json::debug_quote(kTempPrefix), json::debug_quote(name))));
  if (name.back() == ' ' || name.back() == '.')
    return std::unexpected(
        OpenError::bad_name(fmt::format("file and folder names may not end in a dot or a space: {}", json::debug_quote(name))));
  return {};
}

}  // namespace

bool next_code_point(std::string_view s, size_t& i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) {
    out = c0;
    ++i;
    return true;
  }
  size_t len;
  char32_t cp, min;
  if ((c0 & 0xE0) == 0xC0) len = 2, cp = c0 & 0x1F, min = 0x80;
  else if ((c0 & 0xF0) == 0xE0) len = 3, cp = c0 & 0x0F, min = 0x800;
  else if ((c0 & 0xF8) == 0xF0) len = 4, cp = c0 & 0x07, min = 0x10000;
  else return false;
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  out = cp;
  i += len;
  return true;
}

std::vector<std::string> name_steps(std::string_view rel) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    if (!part.empty() && part != ".") names.emplace_back(part);
    i = j + 1;
  }
  return names;
}

std::expected<void, OpenError> check_name(std::string_view rel) {
  if (rel.empty()) return std::unexpected(OpenError::bad_name("path is empty"));
  if (rel.front() == '/') return std::unexpected(OpenError::outside_root());
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(OpenError::outside_root());
    if (auto ok = check_one(part); !ok) return ok;
  }
  return {};
}

bool is_env_file_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!lower.starts_with(".env")) return false;
  for (std::string_view tail : {".example", ".sample", ".template", ".dist"})
    if (lower.ends_with(tail)) return false;
  return true;
}

}  // namespace qv::beneath
