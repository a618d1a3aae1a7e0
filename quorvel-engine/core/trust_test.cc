/*
 * Feeds JSON text for the `trust` member through parse. The first test is a table of accepted and
 * refused members, where a refusal must match in code, message and data; the second looks at the
 * fields of the parsed record. The confirm methods take the most keys, so their members are put
 * together by a helper that varies the cost and the market and keeps the rest valid.
 */
#include "quorvel-engine/core/trust.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::trust {
namespace {

// An empty error means that parse must succeed, and data is then not looked at. The default data
// fits the plain refusals, so a case spells it out just for the kinds trust_missing and
// trust_invalid.
struct Case {
  const char* method;
  const char* trust;  // JSON object text, or nullptr for an absent member
  std::string error;  // empty: parses
  std::string data = R"({"kind":"invalid_params"})";
};

const std::string kCost = R"(trust.confirm_stated_cost must be {"bps_per_side": a number from 0 to 10000} or "unset")";
const std::string kCostData = R"({"kind":"trust_invalid","field":"trust.confirm_stated_cost"})";
const std::string kMarket = R"(trust.slice_market must be a market name or "unset")";
const std::string kMarketData = R"({"kind":"trust_invalid","field":"trust.slice_market"})";
// This is the inside of an object without its braces; confirm adds them along with the last two
// keys.
constexpr const char* kConfirmBase =
    R"("caller":"user","root":"/p","expected_sha256":"e","module_sha256":{},"runtime_outside_project":false)";

// Both arguments are JSON text and go in unquoted, so a string value has to bring its own quotes,
// as in R"("unset")".
std::string confirm(const std::string& cost, const std::string& market) {
  return std::string("{") + kConfirmBase + R"(,"confirm_stated_cost":)" + cost + R"(,"slice_market":)" + market + "}";
}

TEST(Trust, RowsKeysAndForms) {
  // The cases keep raw pointers into these strings, so the strings need names and must outlive the
  // table. Passing confirm(...).c_str() straight into a case would leave a dangling pointer.
  const std::string c_ok = confirm(R"({"bps_per_side":10000})", R"("crypto")");
  const std::string c_unset = confirm(R"("unset")", R"({"fx":null})");
  // This lies just above the upper bound that c_ok meets exactly, so the two together pin 10000 as
  // the last accepted cost.
  const std::string c_half = confirm(R"({"bps_per_side":10000.5})", R"("crypto")");
  const std::string c_neg = confirm(R"({"bps_per_side":-1})", R"("crypto")");
  // The cost itself is valid here; the second member alone causes the refusal.
  const std::string c_extra = confirm(R"({"bps_per_side":5,"x":1})", R"("crypto")");
  const std::string c_upper = confirm(R"("UNSET")", R"("crypto")");
  const std::string c_market = confirm(R"("unset")", R"("gold")");
  const std::string c_null = confirm("null", R"("crypto")");
  // Some cases hold two mistakes to fix the order of the checks. The one with root "rel" and a
  // null runtime_outside_project must report the root, and the one with x and no root must report
  // x.
  const Case cases[] = {
      {"project.read_text", R"({"caller":"user","root":null})", ""},
      {"project.read_text", R"({"caller":"headless","root":null})", "trust.root may be null only for caller user"},
      {"project.read_text", R"({"caller":"user"})",
       "project.read_text needs trust.root. The launcher sets it (quorvel-engine src/trust_table); this launcher is "
       "older than the engine",
       R"({"kind":"trust_missing","field":"trust.root"})"},
      {"project.read_text", R"({"caller":"user","root":""})", "trust.root must be an absolute path"},
      {"project.read_text", R"({"caller":"user","root":"rel/p"})", "trust.root must be an absolute path"},
      {"project.read_text", R"({"caller":"user","root":"/"})", ""},
      {"project.read_text", R"({"caller":"user","root":5})", "trust.root: invalid type: integer `5`, expected path string"},
      {"project.read_text", R"({"x":1,"caller":"user"})", "unknown field `x` in trust for project.read_text"},
      {"python.run", R"({"caller":"user","root":"/p","expected_sha256":"e","runtime_outside_project":null})",
       "trust.runtime_outside_project may not be null"},
      {"python.run", R"({"caller":"user","root":"/p","expected_sha256":"e","runtime_outside_project":"true"})",
       "trust.runtime_outside_project: invalid type: string \"true\", expected a boolean"},
      {"python.run", R"({"caller":"user","root":"rel","expected_sha256":"e","runtime_outside_project":null})",
       "trust.root must be an absolute path"},
      {"python.run", R"({"caller":"outside","root":"/p","expected_sha256":null,"runtime_outside_project":true})",
       "trust.expected_sha256 may be null only for caller user"},
      {"backtest.run",
       R"({"caller":"user","root":"/p","expected_sha256":"e","module_sha256":{"a.py":1},"runtime_outside_project":true})",
       "trust.module_sha256: invalid type: integer `1`, expected a string"},
      {"backtest.run",
       R"({"caller":"user","root":"/p","expected_sha256":"e","module_sha256":[],"runtime_outside_project":true})",
       "trust.module_sha256: invalid type: sequence, expected a map"},
      {"confirm.run", c_ok.c_str(), ""},
      {"confirm.start", c_unset.c_str(), ""},
      {"confirm.run", c_half.c_str(), kCost, kCostData},
      {"confirm.run", c_neg.c_str(), kCost, kCostData},
      {"confirm.run", c_extra.c_str(), kCost, kCostData},
      {"confirm.run", c_upper.c_str(), kCost, kCostData},
      {"confirm.run", c_market.c_str(), kMarket, kMarketData},
      {"confirm.run", c_null.c_str(), "trust.confirm_stated_cost may not be null"},
      {"no.such", R"({"caller":"user"})", "unknown method \"no.such\""},
  };
  for (const auto& c : cases) {
    std::optional<json::Object> member;
    if (c.trust) member = json::read(c.trust)->as_object();
    auto r = parse(c.method, member);
    // Accepted cases end here, since r.error() may be read only when parse failed.
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.method << " " << c.trust << ": " << (r ? "" : r.error().message);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.method << " " << c.trust;
    // All refusals share this code; clients can tell them apart by the kind in `data`.
    EXPECT_EQ(r.error().code, -32602);
    EXPECT_EQ(r.error().message, c.error) << c.method << " " << c.trust;
    EXPECT_EQ(json::write(json::Value(r.error().data)), c.data) << c.method << " " << c.trust;
  }
}

// The three records cover a full confirm.run member, a user's null root, and an agent's backtest
// whose modules arrive out of order.
TEST(Trust, ParsedRecord) {
  auto t = parse("confirm.run", json::read(confirm(R"({"bps_per_side":12.5})", R"("nse_futures")"))->as_object());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->caller, Caller::user);
  EXPECT_EQ(t->root, "/p");
  EXPECT_EQ(t->confirm_stated_cost.bps_per_side, 12.5);
  EXPECT_EQ(t->slice_market, MarketTag::nse_futures);
  EXPECT_FALSE(t->is_agent());

  // A null root from the user gives no root at all, not an empty string.
  auto u = parse("project.read_text", json::read(R"({"caller":"user","root":null})")->as_object());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->root, std::nullopt);
  EXPECT_EQ(u->slice_market, MarketTag::unset) << "keys outside the row take their defaults";
  EXPECT_FALSE(u->runtime_outside_project);

  // The modules are sent as b.py, a.py, and the map puts a.py first. Any caller but user makes
  // is_agent true, here headless.
  auto m = parse("backtest.run", json::read(R"({"caller":"headless","root":"/p","expected_sha256":"e",)"
                                            R"("module_sha256":{"b.py":"2","a.py":"1"},"runtime_outside_project":true})")
                                     ->as_object());
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->is_agent());
  EXPECT_EQ(m->module_sha256->begin()->first, "a.py") << "sorted by key";
  EXPECT_TRUE(m->runtime_outside_project);
}

}  // namespace
}  // namespace qv::trust
