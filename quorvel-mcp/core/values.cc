/*
 * Checks and normalises values from outside: run parameters, ids and SHA-256 texts. plain_params
 * hands the object to plain_map, which calls plain_value for each member, and that calls back for
 * nested objects; one unsuitable value anywhere refuses the whole set. The size is measured last,
 * on what was kept.
 */
#include "quorvel-mcp/core/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "qv-json/writer.h"
#include "qv-sys/hex_text.h"

namespace qv::mcp {
namespace config {
namespace {

constexpr int kMaxDepth = 100;
constexpr std::size_t kMaxParamsText = 512;
constexpr std::size_t kMaxPlainText = 64;
// 2^53: up to this size a double holds every integer exactly, so 9007199254740992 passes and the
// next integer is refused.
constexpr std::int64_t kExactIntegers = std::int64_t{1} << 53;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The size is in bytes. Empty text passes, while plain_name refuses an empty name.
bool plain_text(std::string_view s) {
  if (s.size() > kMaxPlainText) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return ascii_letter(c) || ascii_digit(c) || std::string_view("+-./:=^_").find(c) != std::string_view::npos;
  });
}

bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPlainText) return false;
  if (!ascii_letter(name[0]) && name[0] != '_') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; });
}

// Names beginning "_lab" in any case are the lab's own and never shown.
bool lab_member(std::string_view name) {
  if (name.size() < 4) return false;
  std::string head(name.substr(0, 4));
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head == "_lab";
}

std::optional<json::Object> plain_map(const json::Object& object, int depth);

std::optional<json::Value> plain_value(const json::Value& v, int depth) {
  // Members of the outermost object are at depth 1 and each array or object adds one, so a value
  // at depth 100 passes and one at 101 refuses the whole set.
  if (depth > kMaxDepth) return std::nullopt;
  switch (v.kind()) {
    case json::Value::Kind::null:
    case json::Value::Kind::boolean:
      return v;
    case json::Value::Kind::int64: {
      const std::int64_t i = v.as_int64();
      if (i >= -kExactIntegers && i <= kExactIntegers) return v;
      return std::nullopt;
    }
    // Refused by kind, without looking at the value.
    case json::Value::Kind::uint64:
    case json::Value::Kind::big_integer:
      return std::nullopt;
    case json::Value::Kind::float64:
      if (std::isfinite(v.as_double())) return v;
      return std::nullopt;
    case json::Value::Kind::string:
      if (plain_text(v.as_string())) return v;
      return std::nullopt;
    case json::Value::Kind::array: {
      json::Array out;
      out.reserve(v.as_array().size());
      for (const auto& element : v.as_array()) {
        auto plain = plain_value(element, depth + 1);
        if (!plain) return std::nullopt;
        out.push_back(std::move(*plain));
      }
      return json::Value(std::move(out));
    }
    case json::Value::Kind::object: {
      auto plain = plain_map(v.as_object(), depth + 1);
      if (!plain) return std::nullopt;
      return json::Value(std::move(*plain));
    }
  }
  return std::nullopt;
}

// Members go out in name order, so the same parameters give the same text however they were
// ordered.
std::optional<json::Object> plain_map(const json::Object& object, int depth) {
  std::vector<const json::Object::Member*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  json::Object out;
  for (const auto* member : members) {
    // Comes before the name and value checks: a lab member is dropped at any depth, even with a
    // value that would otherwise refuse the set.
    if (lab_member(member->first)) continue;
    if (!plain_name(member->first)) return std::nullopt;
    auto plain = plain_value(member->second, depth);
    if (!plain) return std::nullopt;
    out.set(member->first, std::move(*plain));
  }
  return out;
}

}  // namespace

bool is_id(std::string_view text) { return sys::is_lower_hex(text, 32); }

std::expected<json::Object, std::string_view> plain_params(const json::Object& params) {
  auto plain = plain_map(params, 1);
  if (!plain) return std::unexpected(kNotPlain);
  // Dropped members do not count towards the 512 bytes.
  if (json::write(json::Value(*plain)).size() > kMaxParamsText) return std::unexpected(kTooLarge);
  return std::move(*plain);
}

}  // namespace config

namespace app {

// Removes the prefix, then turns A to F into lower case before the check, so two spellings of one
// hash compare equal; is_id folds nothing. Text that is not 64 hex digits after that gives no
// value.
std::optional<std::string> norm_sha(std::string_view text) {
  std::string out(sys::without_sha256_prefix(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!sys::is_lower_hex(out, 64)) return std::nullopt;
  return out;
}

}  // namespace app
}  // namespace qv::mcp
