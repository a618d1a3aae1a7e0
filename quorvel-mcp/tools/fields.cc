/*
 * Looks up one member of an engine reply and copies it only if it passes a check of type and form;
 * an absent or refused member gives null.
 */
#include "quorvel-mcp/tools/fields.h"

#include "quorvel-mcp/mcp/ids.h"

namespace qv::mcp::tools {

json::Value id_field(const json::Value& value, std::string_view member) {
  const auto* v = value.find(member);
  if (!v || !v->is_string() || !config::is_id(v->as_string())) return json::Value();
  return *v;
}

json::Value date_field(const json::Value& value, std::string_view member) {
  const auto* v = value.find(member);
  if (!v || !v->is_string() || v->as_string().size() > 40) return json::Value();
  // Characters are checked, not the calendar: "99:99" passes, and so does an empty string.
  for (char c : v->as_string()) {
    const bool passes = (c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '.' || c == ':' ||
                        c == 'T' || c == 'Z';
    if (!passes) return json::Value();
  }
  return *v;
}

json::Value unsigned_field(const json::Value& value, std::string_view member) {
  const auto* v = value.find(member);
  if (!v) return json::Value();
  // Integers come in two kinds, and only int64 can be negative. Numbers of another kind give null.
  const bool non_negative = (v->kind() == json::Value::Kind::int64 && v->as_int64() >= 0) ||
                            v->kind() == json::Value::Kind::uint64;
  return non_negative ? *v : json::Value();
}

}  // namespace qv::mcp::tools
