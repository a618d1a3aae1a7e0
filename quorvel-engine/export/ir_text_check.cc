#include "quorvel-engine/export/ir_text_check.h"

#include <fmt/format.h>

#include <vector>

#include "qv-json/debug_quote.h"
#include "qv-sys/utf8.h"

namespace qv::exports {

namespace {

bool refused_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

bool bad_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    if (!sys::next_code_point(s, i, c)) return true;  // the wire reader only gives UTF-8
    if (refused_char(c)) return true;
  }
  return s.find("?\?") != std::string_view::npos;
}

}  // namespace

Result<void> check_ir_strings(const json::Value& ir) {
  std::vector<const json::Value*> stack{&ir};
  while (!stack.empty()) {
    const json::Value* v = stack.back();
    stack.pop_back();
    if (v->is_string() && bad_text(v->as_string()))
      return std::unexpected(invalid_params(fmt::format(
          "the IR holds a string with a control, bidi or invisible character, or '?\?': {}", json::debug_quote(v->as_string()))));
    if (v->is_array())
      for (const auto& item : v->as_array()) stack.push_back(&item);
    if (v->is_object())
      for (const auto& [key, member] : v->as_object()) {
        if (bad_text(key))
          return std::unexpected(invalid_params(fmt::format("the IR holds a bad key: {}", json::debug_quote(key))));
        stack.push_back(&member);
      }
  }
  return {};
}

}  // namespace qv::exports
