/*
 * Reduces a run's parameters to a small, plain JSON object and keeps it beside the code hash, or
 * keeps a note of why the parameters could not be kept. plain_params() filters through plain_map()
 * and plain_value(), which call each other down the nesting, and then limits the size.
 * ShotRun::make() uses that filter to build a run, and check() applies it again to a run that was
 * read, so both follow the same rules.
 */
#include "qv-journal/chains/shot_run.h"

#include <cmath>

#include "qv-journal/chains/line_text.h"

namespace qv::shots {

namespace {

constexpr std::size_t kMaxDepth = 100;
constexpr std::size_t kMaxPlainBytes = 512;
constexpr std::int64_t kMaxExact = 9007199254740992;  // 2^53: the last integer a double holds exactly

// Matches a prefix in either case: _lab, _LAB and _Lab_x match, _la is too short. The length test
// keeps the four index reads in range.
bool lab_key(std::string_view key) {
  if (key.size() < 4) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(key[0]) == '_' && lower(key[1]) == 'l' && lower(key[2]) == 'a' && lower(key[3]) == 'b';
}

// The first character must be a letter or an underscore; digits are allowed after it. Only ASCII
// passes.
bool plain_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(key[0])) return false;
  for (char c : key)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// An empty text passes. Spaces, quotes, backslashes and non-ASCII bytes do not.
bool plain_text(std::string_view text) {
  if (text.size() > 64) return false;
  for (char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("+-./:=^_").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

namespace run {

// One value that is not plain makes the whole result nullopt; nothing is trimmed or rounded to
// fit. The depth test comes first and bounds the recursion: depth 100 is still accepted, 101 is
// not.
std::optional<json::Value> plain_value(const json::Value& value, std::size_t depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (value.kind()) {
    case json::Value::Kind::null:
    case json::Value::Kind::boolean: return value;
    case json::Value::Kind::int64:
      // Both ends are included: 9007199254740992 passes and 9007199254740993 does not.
      if (value.as_int64() < -kMaxExact || value.as_int64() > kMaxExact) return std::nullopt;
      return value;
    // Refused by kind, without a look at the value.
    case json::Value::Kind::uint64:
    case json::Value::Kind::big_integer: return std::nullopt;
    case json::Value::Kind::float64:
      if (!std::isfinite(value.as_double())) return std::nullopt;
      return value;
    case json::Value::Kind::string:
      if (!plain_text(value.as_string())) return std::nullopt;
      return value;
    case json::Value::Kind::array: {
      json::Array out;
      out.reserve(value.as_array().size());
      for (const auto& item : value.as_array()) {
        auto plain = plain_value(item, depth + 1);
        if (!plain) return std::nullopt;
        out.push_back(std::move(*plain));
      }
      return json::Value(std::move(out));
    }
    case json::Value::Kind::object: {
      auto plain = plain_map(value.as_object(), depth + 1);
      if (!plain) return std::nullopt;
      return json::Value(std::move(*plain));
    }
  }
  return std::nullopt;
}

// The depth is that of the values in this object, not of the object itself.
std::optional<json::Object> plain_map(const json::Object& object, std::size_t depth) {
  json::Object out;
  for (const auto& [key, value] : object) {
    // Skipped before the key and value tests, so such an entry can hold anything without spoiling
    // the rest.
    if (lab_key(key)) continue;
    if (!plain_key(key)) return std::nullopt;
    auto plain = plain_value(value, depth);
    if (!plain) return std::nullopt;
    out.push_back(key, std::move(*plain));
  }
  return out;
}

// The size is measured after filtering, so dropped keys do not count towards the 512 bytes.
std::expected<json::Object, ParamsNote> plain_params(const json::Object& params) {
  auto plain = plain_map(params, 1);
  if (!plain) return std::unexpected(ParamsNote::not_plain);
  if (compact(json::Value(*plain)).size() > kMaxPlainBytes) return std::unexpected(ParamsNote::too_large);
  return std::move(*plain);
}

}  // namespace run

// Sets exactly one of params and params_note. The hash is folded to lower case but its length and
// digits are not tested; check() does that.
ShotRun ShotRun::make(const json::Object& params, std::string_view code_hash) {
  ShotRun r;
  r.code_sha256 = std::string(code_hash);
  for (char& c : r.code_sha256)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (auto plain = run::plain_params(params)) r.params = std::move(*plain);
  else r.params_note = plain.error();
  return r;
}

json::Value ShotRun::to_json() const {
  json::Object out;
  if (params) out.push_back("params", *params);
  if (params_note) out.push_back("params_note", word(*params_note));
  out.push_back("code_sha256", code_sha256);
  return out;
}

std::optional<std::string_view> ShotRun::check() const {
  if (!is_lower_hex(code_sha256, 64)) return "run_code_sha256";
  if (params) {
    if (params_note) return "run_params";
    // Filtering stored params must change nothing. A stored _lab key would be dropped by the
    // filter, so the two objects differ and the run is refused.
    auto plain = run::plain_params(*params);
    if (!plain || !same_json(json::Value(*plain), json::Value(*params))) return "run_params";
    return std::nullopt;
  }
  // An unset note equals neither word, so a run with neither params nor a note fails here too, as
  // does an unknown note.
  if (params_note != ParamsNote::too_large && params_note != ParamsNote::not_plain) return "run_params";
  return std::nullopt;
}

// Presence is compared first, so b.params can be dereferenced once a.params is known to be set.
bool same_run(const ShotRun& a, const ShotRun& b) {
  if (a.params.has_value() != b.params.has_value()) return false;
  if (a.params && !same_json(json::Value(*a.params), json::Value(*b.params))) return false;
  return a.params_note == b.params_note && a.code_sha256 == b.code_sha256;
}

}  // namespace qv::shots

namespace qv::json {

// Reads params and params_note independently; that one excludes the other is left to check().
std::expected<shots::ShotRun, std::string> Decode<shots::ShotRun>::from(const Value& v) {
  shots::ShotRun r;
  auto read = Record("ShotRun")
                  .optional("params", r.params)
                  .optional("params_note", r.params_note)
                  .required("code_sha256", r.code_sha256)
                  .read(v);
  if (!read) return std::unexpected(read.error());
  return r;
}

}  // namespace qv::json
