/*
 * Turns a data.load reply into a bounded view while keeping full totals. One pass over the symbols
 * adds up the cells and another over the findings splits them into blocking and warning; both
 * visit every element but list just the first kListed, so the totals cover unlisted entries too. A
 * caller can read blocking and cells from DataView without searching the view. Names, messages and
 * the frequency go through untrusted_up_to, while a finding code must match a fixed list and the
 * fingerprint must pass norm_sha.
 */
#include "quorvel-mcp/views/data_view.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/views/lenient.h"
#include "qv-sys/saturating.h"

namespace qv::mcp::tools {
namespace {

// data.load's reply is read leniently, as the data view asks: a count only
// from a whole number, and any member of another type reads as missing.
using lenient::member;

constexpr std::size_t kListed = 100;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A code outside this list is shown as "other", so a new engine code stays hidden from the agent
// until it is added here.
constexpr std::array<std::string_view, 12> kFindingCodes = {
    "duplicate_timestamps", "non_monotonic", "non_positive_price", "ohlc_inconsistent",
    "missing_values",       "missing_bars",  "calendar_gap",       "outlier_return",
    "split_like_jump",      "stale_prices",  "ambiguous_layout",   "no_rows"};

using sys::saturating_add;
using sys::saturating_mul;

std::string_view text_or_empty(const json::Value* v) { return lenient::text(v).value_or(std::string_view()); }

// Gives 0 for a missing or non-array member; data_view raises that to 1 so that the rows still
// count as cells.
std::uint64_t fields_of(const json::Value& symbol) {
  const json::Value* fields = member(symbol, "fields");
  return fields && fields->is_array() ? fields->as_array().size() : 0;
}

json::Value symbol_entry(const json::Value& symbol) {
  return json::Object{
      {"end", date_field(symbol, "end")},
      {"fields", fields_of(symbol)},
      {"rows", lenient::count(member(symbol, "rows")).value_or(0)},
      {"start", date_field(symbol, "start")},
      {"untrusted_text", text::untrusted_up_to(text_or_empty(member(symbol, "symbol")), 2048)},
  };
}

// A non_monotonic finding blocks whatever its severity, so one that the engine sent as "warning"
// still comes out as blocking.
bool blocks(const json::Value& finding) {
  return lenient::text(member(finding, "severity")) == "error" || lenient::text(member(finding, "code")) == "non_monotonic";
}

json::Value finding_entry(const json::Value& finding) {
  const auto code = lenient::text(member(finding, "code"));
  const bool known = code && std::find(kFindingCodes.begin(), kFindingCodes.end(), *code) != kFindingCodes.end();
  // Symbol and message are joined before the cut, so they share the 2048 limit and a long symbol
  // leaves less room for the message.
  const std::string text =
      std::string(text_or_empty(member(finding, "symbol"))) + ": " + std::string(text_or_empty(member(finding, "message")));
  return json::Object{
      {"code", known ? *code : std::string_view("other")},
      {"count", lenient::count_or_null(member(finding, "count"))},
      {"severity", blocks(finding) ? "blocking" : "warning"},
      {"untrusted_text", text::untrusted_up_to(text, 2048)},
  };
}

}  // namespace

DataView data_view(const json::Value& reply) {
  DataView out;
  json::Array symbols;
  if (const auto* list = member(reply, "symbols"); list && list->is_array()) {
    for (const json::Value& symbol : list->as_array()) {
      const std::uint64_t rows = lenient::count(member(symbol, "rows")).value_or(0);
      // For example, 1000 rows with 5 fields and 200 rows with none give 5000 + 200 = 5200 cells.
      // Saturation keeps a huge row count from wrapping round to a small total.
      out.cells = saturating_add(out.cells, saturating_mul(rows, std::max<std::uint64_t>(fields_of(symbol), 1)));
      if (symbols.size() < kListed) symbols.push_back(symbol_entry(symbol));
    }
  }
  const json::Value* quality = member(reply, "quality");
  json::Array findings;
  std::uint64_t warnings = 0;
  if (const auto* list = member(quality, "findings"); list && list->is_array()) {
    for (const json::Value& finding : list->as_array()) {
      // Both counters are std::uint64_t lvalues, so the conditional yields the variable itself and
      // the increment lands in it.
      ++(blocks(finding) ? out.blocking : warnings);
      if (findings.size() < kListed) findings.push_back(finding_entry(finding));
    }
  }
  const auto fingerprint = lenient::text(member(reply, "data_fingerprint"));
  const auto sha = fingerprint ? app::norm_sha(*fingerprint) : std::nullopt;
  const auto frequency = lenient::text(member(reply, "frequency"));
  out.view = json::Object{
      {"cells", out.cells},
      {"data_fingerprint", sha ? json::Value(*sha) : json::Value()},
      {"frequency", frequency ? json::Value(text::untrusted_up_to(*frequency, 2048)) : json::Value()},
      {"quality", json::Object{{"blocking", out.blocking},
                               {"findings", std::move(findings)},
                               {"ok", lenient::bool_or_null(member(quality, "ok"))},
                               {"warning", warnings}}},
      {"symbols", std::move(symbols)},
  };
  return out;
}

}  // namespace qv::mcp::tools
