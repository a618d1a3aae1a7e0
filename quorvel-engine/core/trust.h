// Request trust: the facts a request carries in its `trust` member, which
// only the product's own client (the tool server or the desktop app) sets.
//
// `trust::parse` checks the member against the keys of the method's row in
// the method table both sides share (qv-replies/method_rows.h): no key may be
// missing and no other may be present.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qv-journal/vault/market_tag.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv {

// The trading cost per side a user stated for a confirmation; none = unset.
struct Stated {
  std::optional<double> bps_per_side;
  bool operator==(const Stated&) const = default;
};

namespace shot_cost {
// A market name as a string, or as {"name": null}; none when invalid.
std::optional<MarketTag> parse_market(const json::Value& v);
}  // namespace shot_cost

// Unset for "unset", a cost for {"bps_per_side": n} with n finite in 0..10000;
// none when invalid.
std::optional<Stated> parse_stated(const json::Value& v);

namespace trust {

enum class Caller { user, contained, uncontained, outside, headless };

std::string_view caller_name(Caller c);

struct Trust {
  Caller caller = Caller::user;
  std::optional<std::string> root;
  std::optional<std::string> expected_sha256;
  std::optional<std::map<std::string, std::string>> module_sha256;
  bool runtime_outside_project = false;
  Stated confirm_stated_cost;
  MarketTag slice_market = MarketTag::unset;

  // Every caller other than the user counts as an agent for the run slots.
  bool is_agent() const { return caller != Caller::user; }
};

Result<Trust> parse(std::string_view method, const std::optional<json::Object>& trust);

// "{method} needs trust.{key}. ..." with data {kind: trust_missing, field}.
RpcError missing(std::string_view method, std::string_view key);
// "trust.{key} must be {form}" with data {kind: trust_invalid, field}.
RpcError trust_invalid(std::string_view key, std::string_view form);

}  // namespace trust
}  // namespace qv
