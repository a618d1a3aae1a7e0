/*
 * Reads JSON members by checking the kind before each access, so that a wrong type ends as null or
 * none. member accepts a null pointer, which lets callers chain lookups through absent objects
 * without testing each step.
 */
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools::lenient {

const json::Value* member(const json::Value& v, std::string_view name) { return v.is_object() ? v.find(name) : nullptr; }

const json::Value* member(const json::Value* v, std::string_view name) { return v ? member(*v, name) : nullptr; }

std::optional<std::uint64_t> count(const json::Value* v) {
  if (!v) return std::nullopt;
  // An integer may be held as either kind, so both are read: an int64 of 5 gives 5, an int64 of -1
  // gives none.
  if (v->kind() == json::Value::Kind::uint64) return v->as_uint64();
  if (v->kind() == json::Value::Kind::int64 && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
  return std::nullopt;
}

json::Value count_or_null(const json::Value* v) {
  if (auto n = count(v)) return json::Value(*n);
  return json::Value();
}

json::Value number_or_null(const json::Value* v) { return v && v->is_number() ? *v : json::Value(); }

json::Value bool_or_null(const json::Value* v) { return v && v->is_bool() ? *v : json::Value(); }

std::optional<std::string_view> text(const json::Value* v) {
  // The result points into v's own string and must not outlive that value.
  if (v && v->is_string()) return std::string_view(v->as_string());
  return std::nullopt;
}

bool is_true(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }

}  // namespace qv::mcp::tools::lenient
