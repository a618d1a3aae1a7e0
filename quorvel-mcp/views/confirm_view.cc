/*
 * Turns the engine's confirm answer into the view the agent reads. confirm_view reads the members
 * leniently, lets the run reference join them into one object, and then adds the members that
 * depend on the grade. There are two grades: an exact "Promising", and "Not supported" for
 * everything else. The performance numbers are shown only for a promising grade in a closed
 * family. Last, with_note may add a warning about a short confirm period; on_panel extends the
 * text of a separate hint.
 */
#include "quorvel-mcp/views/confirm_view.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/run_ref.h"
#include "quorvel-mcp/views/seal_view.h"
#include "quorvel-mcp/views/tripwire_view.h"

namespace qv::mcp::tools {
namespace {

using lenient::count_or_null;
using lenient::member;
using lenient::number_or_null;

// A word missing from these three lists makes cost_view return null for the whole cost, so a new
// engine value has to be added here to be shown.
constexpr std::array<std::string_view, 3> kCostSources = {"default", "stated", "floor"};
constexpr std::array<std::string_view, 7> kMarkets = {"fx",         "other",       "crypto",     "futures",
                                                      "nse_stocks", "us_equities", "nse_futures"};
constexpr std::array<std::string_view, 4> kMarketSources = {"unverified", "harness", "unset", "user"};

template <std::size_t N>
std::optional<std::string_view> one_of(const json::Value* v, const std::array<std::string_view, N>& words) {
  if (auto text = lenient::text(v)) {
    for (std::string_view word : words) {
      // Returns the list's own word, not the reply's text, so the result stays valid after the
      // reply is gone.
      if (word == *text) return word;
    }
  }
  return std::nullopt;
}

// Drops NaN and infinity. A NaN would otherwise pass cost_view's check for a negative cost, since
// comparing it with 0 is false.
std::optional<double> finite(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_double();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

// A missing family, or a "closed" that is not true, reads as not closed, the same reading by which
// confirm_view holds the numbers back.
json::Value family_view(const json::Value* family) {
  return json::Object{
      {"bar_sharpe_ann", number_or_null(member(family, "bar_sharpe_ann"))},
      {"closed", lenient::is_true(member(family, "closed"))},
      {"shot_next", count_or_null(member(family, "shot_next"))},
      {"used_up_after", count_or_null(member(family, "used_up_after"))},
  };
}

// All four members valid, or null as a whole.
json::Value cost_view(const json::Value* cost) {
  if (!cost || !cost->is_object()) return json::Value();
  const auto per_side = finite(member(cost, "per_side_bps"));
  const auto source = one_of(member(cost, "source"), kCostSources);
  const auto market = one_of(member(cost, "market"), kMarkets);
  const auto market_source = one_of(member(cost, "market_source"), kMarketSources);
  // A cost of 0 is valid and a negative one is not. A cost of 5 with market "fx" and source
  // "floor" still gives null if market_source is an unlisted word.
  if (!per_side || *per_side < 0 || !source || !market || !market_source) return json::Value();
  return json::Object{
      {"market", *market}, {"market_source", *market_source}, {"per_side_bps", *per_side}, {"source", *source}};
}

// Nothing here is read from the answer, so the text is the same for each confirm. In the spending
// rule, 6/(pi^2 k^2) is about 0.608 for k = 1 and 0.152 for k = 2, and its sum over all k is 1.
json::Value method_view() {
  return json::Object{
      {"alpha", 0.05},
      {"beta", 0.25},
      {"costs", "the user's stated cost per side, never below the market floor"},
      {"spending", "6/(pi^2 k^2), times 0.45 per earlier grade"},
  };
}

}  // namespace

json::Value numbers_view(const json::Value& numbers) {
  // Stays null unless the member is an array of exactly two finite numbers; half an interval is
  // never shown.
  json::Value interval;
  if (const auto* pair = member(numbers, "sharpe_interval_90"); pair && pair->is_array() && pair->as_array().size() == 2) {
    const auto low = finite(&pair->as_array()[0]);
    const auto high = finite(&pair->as_array()[1]);
    if (low && high) interval = json::Array{*low, *high};
  }
  return json::Object{
      {"bar_sharpe_ann", number_or_null(member(numbers, "bar_sharpe_ann"))},
      {"sharpe_ann", number_or_null(member(numbers, "sharpe_ann"))},
      {"sharpe_interval_90", std::move(interval)},
      {"sharpe_shrunk_ann", number_or_null(member(numbers, "sharpe_shrunk_ann"))},
      {"tail_bars", count_or_null(member(numbers, "tail_bars"))},
  };
}

json::Value confirm_view(const json::Value& answer) {
  // A missing grade compares unequal to the word, so it counts as "Not supported" and not as an
  // error.
  const bool promising = lenient::text(member(answer, "grade")) == "Promising";
  const json::Value* family = member(answer, "family");
  RunRef ref = RunRef::of_reply(answer);
  const auto sha = lenient::text(member(answer, "code_sha256"));
  const auto normalised = sha ? app::norm_sha(*sha) : std::nullopt;
  // Overwrites whatever hash the reference took from the reply, so the view holds a normalised
  // hash or null, never the raw text.
  ref.code_sha256 = normalised ? json::Value(*normalised) : json::Value();
  // Defaults to true when absent or not a bool, the opposite of the family's "closed": the view
  // says the budget was enforced only when the engine states it.
  const json::Value* budget = member(answer, "budget_not_enforced");
  const json::Value* discovery = member(answer, "discovery");
  json::Object extra{
      {"budget_not_enforced", budget && budget->is_bool() ? budget->as_bool() : true},
      {"cost", cost_view(member(answer, "cost"))},
      {"discovery", json::Object{{"idea_tries", count_or_null(member(discovery, "idea_tries"))},
                                 {"trials_counted", count_or_null(member(discovery, "trials_counted"))}}},
      {"family", family_view(family)},
      {"grade", promising ? "Promising" : "Not supported"},
      {"method", method_view()},
      {"repeat_of", id_field(answer, "repeat_of")},
      {"seal", seal_view(member(answer, "seal") ? *member(answer, "seal") : json::Value())},
      {"shot", count_or_null(member(answer, "shot"))},
  };
  // extra is moved from here, so the conditional members below must be set on view.
  json::Object view = ref.between(json::Object{{"idea_id", id_field(answer, "idea_id")}}, std::move(extra));
  const json::Value* numbers = member(answer, "numbers");
  // A promising grade in a family that is still open gives a view without "numbers", even when the
  // answer holds them.
  if (promising && lenient::is_true(member(family, "closed")) && numbers && numbers->is_object()) {
    view.set("numbers", numbers_view(*numbers));
  }
  // This is the one reason passed on, and only without a promising grade; any other reason is left
  // out of the view.
  if (!promising && lenient::text(member(answer, "reason")) == "tail_risk_untested") {
    view.set("reason", "tail_risk_untested");
  }
  if (const json::Value* tripwire = member(answer, "tripwire"); tripwire && tripwire->is_object())
    view.set("tripwire", tripwire_view(tripwire));
  return next::short_tail::with_note(std::move(view), answer);
}

}  // namespace qv::mcp::tools

namespace qv::mcp::next::short_tail {

json::Value with_note(json::Value view, const json::Value& source) {
  const auto bars = tools::lenient::count(tools::lenient::member(source, "tail_bars"));
  // Both ends are included: 150 and 249 get the note, 149 and 250 do not. The count is read from
  // the top level of the source, not from its "numbers", and without it the view comes back
  // unchanged.
  if (!bars || *bars < 150 || *bars > 249 || !view.is_object()) return view;
  view.as_object().set(
      "short_tail_note",
      fmt::format("Note: the confirm period has {} bars. Lab needs at least 250 bars held at full size in it to judge "
                  "crash risk, so this confirm can only return Cannot judge, and it still uses the shot. To get a "
                  "grade, use a longer history, so that the confirm period has at least 250 bars.",
                  *bars));
  return view;
}

}  // namespace qv::mcp::next::short_tail

namespace qv::mcp::next::tail_risk {

json::Value on_panel(json::Value hint) {
  // Points into hint itself, so the text is extended in place, and a second call would append it
  // again. A hint without a "why" string is returned as it came.
  auto* why = hint.is_object() ? hint.as_object().find("why") : nullptr;
  if (!why || !why->is_string()) return hint;
  why->as_string() +=
      "\n\nIn a file with several assets, Lab applies the same bar count to all assets together and to each asset on "
      "its own.";
  return hint;
}

}  // namespace qv::mcp::next::tail_risk
