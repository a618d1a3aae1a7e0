#include "qv-replies/count.h"

namespace qv::replies {

namespace {

std::optional<std::uint64_t> as_count(const json::Value& v) {
  if (v.kind() == json::Value::Kind::uint64) return v.as_uint64();
  if (v.kind() == json::Value::Kind::int64 && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  return std::nullopt;
}

std::string not_a_count(std::string_view name) { return std::string(name) + " is not a count"; }

}  // namespace

json::Value count_json(std::uint64_t n) { return json::Value(n); }

json::Value count_json(std::optional<std::uint64_t> n) { return n ? count_json(*n) : json::Value(); }

json::Object::Member count_member(std::string_view name, std::uint64_t n) { return {std::string(name), count_json(n)}; }

std::expected<std::uint64_t, std::string> read_count(const json::Value& object, std::string_view name) {
  const json::Value* v = object.is_object() ? object.find(name) : nullptr;
  if (!v) return std::unexpected(std::string(name) + " is missing");
  if (auto n = as_count(*v)) return *n;
  return std::unexpected(not_a_count(name));
}

std::expected<std::optional<std::uint64_t>, std::string> read_count_or_null(const json::Value& object,
                                                                            std::string_view name) {
  const json::Value* v = object.is_object() ? object.find(name) : nullptr;
  if (v && v->is_null()) return std::optional<std::uint64_t>();
  auto n = read_count(object, name);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::uint64_t>(*n);
}

}  // namespace qv::replies
