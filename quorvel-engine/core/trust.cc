/*
 * Turns the raw `trust` object of a request into a Trust record, or into the first error found.
 * parse looks up the method's row, refuses unlisted keys, then missing ones, and reads the caller
 * before the other values, because whether a null is accepted can depend on it. The remaining keys
 * go one at a time through the take lambda and then a reader for their form. Keys that the row
 * does not list keep the defaults of Trust.
 */
#include "quorvel-engine/core/trust.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "qv-json/fields.h"
#include "qv-json/writer.h"
#include "qv-replies/method_rows.h"

namespace qv {

namespace {

// The order is that of the enum Caller: parse casts an index into this array to a Caller and
// caller_name casts back, so the two lists must change together.
constexpr std::array<std::string_view, 5> kCallers = {"user", "contained", "uncontained", "outside", "headless"};

// A unit variant of an enumeration: its name as a string, or an object with
// exactly that one member and a null value. Gives the variant's index or the
// reader's message.
template <std::size_t N>
std::expected<std::size_t, std::string> unit_variant(const json::Value& v, const std::array<std::string_view, N>& names) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object()) {
    const auto& o = v.as_object();
    // An object with no member or with several stops here, so the reads of entry 0 below have
    // exactly one entry to look at.
    if (o.size() != 1) return std::unexpected(json::invalid_value(v, "map with a single key"));
    name = &o[0].first;
  } else {
    return std::unexpected(json::invalid_type(v, "string or map"));
  }
  // The name is matched before the value is looked at: {"bogus":1} is an unknown variant,
  // {"user":1} is a wrong type, and {"user":null} gives 0 just as "user" does.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] != *name) continue;
    if (v.is_object() && !v.as_object()[0].second.is_null())
      return std::unexpected(json::invalid_type(v.as_object()[0].second, "unit variant"));
    return i;
  }
  return std::unexpected(json::unknown_variant(*name, names));
}

RpcError typed_error(std::string_view key, const std::string& message) {
  return invalid_params(fmt::format("trust.{}: {}", key, message));
}

}  // namespace

std::optional<MarketTag> shot_cost::parse_market(const json::Value& v) { return vault::read_market(v); }

// The outer optional says whether the value was valid and the inner one whether a cost was stated,
// so "unset" gives a present Stated with no number in it.
std::optional<Stated> parse_stated(const json::Value& v) {
  if (v.is_string()) {
    if (v.as_string() == "unset") return Stated{};
    return std::nullopt;
  }
  if (!v.is_object() || v.as_object().size() != 1 || v.as_object()[0].first != "bps_per_side") return std::nullopt;
  const json::Value& n = v.as_object()[0].second;
  if (!n.is_number()) return std::nullopt;
  double bps = n.to_double();
  // Both ends are allowed: 0 and 10000 pass, -1 and 10000.5 do not.
  if (!std::isfinite(bps) || bps < 0 || bps > 10000) return std::nullopt;
  return Stated{bps};
}

namespace trust {

std::string_view caller_name(Caller c) { return kCallers[static_cast<std::size_t>(c)]; }

RpcError missing(std::string_view method, std::string_view key) {
  // The text is the protocol's own, older than this tree's folders: clients match it as it stands.
  return RpcError::with_data(
      fmt::format("{} needs trust.{}. The launcher sets it (quorvel-engine src/trust_table); this launcher is older "
                  "than the engine",
                  method, key),
      json::Object{{"kind", "trust_missing"}, {"field", json::Value(fmt::format("trust.{}", key))}});
}

RpcError trust_invalid(std::string_view key, std::string_view form) {
  return RpcError::with_data(fmt::format("trust.{} must be {}", key, form),
                             json::Object{{"kind", "trust_invalid"}, {"field", json::Value(fmt::format("trust.{}", key))}});
}

Result<Trust> parse(std::string_view method, const std::optional<json::Object>& member) {
  const replies::MethodRow* row = replies::method_row(method);
  // The method name is echoed as a JSON string, so the message shows it quoted and escaped.
  if (!row) {
    std::string quoted;
    json::write_string(quoted, method);
    return std::unexpected(invalid_params("unknown method " + quoted));
  }
  // An absent member is reported as a missing caller.
  if (!member) return std::unexpected(missing(method, "caller"));

  // A key given twice counts once, with its last value.
  json::Object given;
  for (const auto& [k, v] : *member) given.set(k, v);

  // Unlisted keys are reported before missing ones: {"x":1,"caller":"user"} for project.read_text
  // names x, although root is missing too.
  for (const auto& [k, v] : given) {
    bool listed = false;
    for (auto key : row->trust) listed = listed || key == k;
    if (!listed) return std::unexpected(invalid_params(fmt::format("unknown field `{}` in trust for {}", k, method)));
  }
  for (auto key : row->trust)
    if (!given.contains(key)) return std::unexpected(missing(method, key));

  Trust t;
  // The result of find is used without a test. That holds as long as the method's row lists
  // caller, since the loop above has then made sure the key is present.
  auto caller = unit_variant(*given.find("caller"), kCallers);
  if (!caller) return std::unexpected(typed_error("caller", caller.error()));
  t.caller = static_cast<Caller>(*caller);

  // The value of a key, none when it is not in the row or may be null.
  enum class Null { user_only, never };
  // There are three outcomes: an error, a null pointer when the field keeps its default, or the
  // value to decode. Each use therefore tests the Result first and the pointer second. The lambda
  // reads t.caller, so it must not run before the caller is set.
  auto take = [&](std::string_view key, Null rule) -> Result<const json::Value*> {
    const json::Value* v = given.find(key);
    if (!v) return nullptr;
    if (!v->is_null()) return v;
    if (rule == Null::never) return std::unexpected(invalid_params(fmt::format("trust.{} may not be null", key)));
    if (t.caller == Caller::user) return nullptr;
    return std::unexpected(invalid_params(fmt::format("trust.{} may be null only for caller user", key)));
  };

  // Each key is checked to the end before the next is looked at. A relative root together with a
  // null runtime_outside_project gets the message about the root.
  auto root = take("root", Null::user_only);
  if (!root) return std::unexpected(root.error());
  if (*root) {
    if (!(*root)->is_string()) return std::unexpected(typed_error("root", json::invalid_type(**root, "path string")));
    const std::string& path = (*root)->as_string();
    if (path.empty() || path[0] != '/') return std::unexpected(invalid_params("trust.root must be an absolute path"));
    t.root = path;
  }

  auto expected = take("expected_sha256", Null::user_only);
  if (!expected) return std::unexpected(expected.error());
  if (*expected) {
    auto s = json::decode<std::string>(**expected);
    if (!s) return std::unexpected(typed_error("expected_sha256", s.error()));
    t.expected_sha256 = std::move(*s);
  }

  auto modules = take("module_sha256", Null::user_only);
  if (!modules) return std::unexpected(modules.error());
  if (*modules) {
    auto m = json::decode<std::map<std::string, std::string>>(**modules);
    if (!m) return std::unexpected(typed_error("module_sha256", m.error()));
    t.module_sha256 = std::move(*m);
  }

  auto outside = take("runtime_outside_project", Null::never);
  if (!outside) return std::unexpected(outside.error());
  if (*outside) {
    auto b = json::decode<bool>(**outside);
    if (!b) return std::unexpected(typed_error("runtime_outside_project", b.error()));
    t.runtime_outside_project = *b;
  }

  auto cost = take("confirm_stated_cost", Null::never);
  if (!cost) return std::unexpected(cost.error());
  if (*cost) {
    // parse_stated gives no reason for a refusal, so the answer lists the accepted forms and has
    // the kind trust_invalid, unlike the decode errors above.
    auto stated = parse_stated(**cost);
    if (!stated)
      return std::unexpected(
          trust_invalid("confirm_stated_cost", R"({"bps_per_side": a number from 0 to 10000} or "unset")"));
    t.confirm_stated_cost = *stated;
  }

  auto market = take("slice_market", Null::never);
  if (!market) return std::unexpected(market.error());
  if (*market) {
    auto tag = shot_cost::parse_market(**market);
    if (!tag) return std::unexpected(trust_invalid("slice_market", R"(a market name or "unset")"));
    t.slice_market = *tag;
  }
  return t;
}

}  // namespace trust
}  // namespace qv
