/*
 * Tries an exact 64-bit parse of the integer digits and falls back to a double when they overflow.
 */
#include "qv-strategy/json_number.h"

#include <charconv>
#include <cstdlib>

namespace qv::ir {

JsonNumber number_class(const pyjson::PyJson& v) {
  if (v.kind() == pyjson::PyJson::Kind::Float) return v.as_double();
  const std::string& t = v.int_text();
  const char* end = t.data() + t.size();
  if (t.starts_with('-')) {
    std::int64_t i = 0;
    auto r = std::from_chars(t.data(), end, i);
    if (r.ec == std::errc() && r.ptr == end) return i;
  } else {
    std::uint64_t u = 0;
    auto r = std::from_chars(t.data(), end, u);
    if (r.ec == std::errc() && r.ptr == end) return u;
  }
  // Reached by 18446744073709551616 (2^64) or -9223372036854775809, which become the nearest
  // double.
  return std::strtod(t.c_str(), nullptr);
}

}  // namespace qv::ir
