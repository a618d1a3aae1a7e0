/*
 * Turns one recorded run into the object an agent reads. run_view first gathers the fixed members
 * through helpers that put null in place of a value they can't use, then lets RunRef add the run's
 * id and parameters around them. Optional members follow only when the record holds a usable
 * value. Warnings and note are joined by text_lines, then cut and escaped in one call, so they
 * share a single length limit.
 */
#include "quorvel-mcp/views/run_view.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/views/confirm_view.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/run_ref.h"

namespace qv::mcp::tools {
namespace {

// A pure view of one run record: a member missing or of the wrong type shows
// as null or is left out. A recorded run's counts were read strictly with the
// reply (replies::BacktestRun), so here they only show.
using lenient::count_or_null;
using lenient::member;

constexpr std::string_view kConfirmSizeNote =
    "Note: this file is too large for Confirm to score: its symbols times its bars, counting every bar, is over "
    "Confirm's limit. Confirm will refuse it, and no shot will be used. To confirm this idea, use a shorter date "
    "range that ends on the same date, or fewer symbols. You can still backtest this file.";

// Exactly the named members, each a number of the source object or null.
json::Value numbers_of(const json::Value* source, std::initializer_list<std::string_view> names) {
  json::Object out;
  for (std::string_view name : names) out.set(std::string(name), lenient::number_or_null(member(source, name)));
  return out;
}

// Gives the form norm_sha returns, not the record's own text, and null when the member is no text
// or norm_sha rejects it.
json::Value sha_of(const json::Value& record, std::string_view name) {
  const auto text = lenient::text(member(record, name));
  const auto sha = text ? app::norm_sha(*text) : std::nullopt;
  return sha ? json::Value(*sha) : json::Value();
}

// One line per text, warnings first: warnings ["a", 3, "b"] with note "n" give "a", "b" and "note:
// n". Elements that are not strings are skipped.
std::string text_lines(const json::Value& record) {
  std::string lines;
  auto add = [&lines](std::string_view line) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  };
  if (const auto* warnings = member(record, "warnings"); warnings && warnings->is_array()) {
    for (const auto& w : warnings->as_array()) {
      if (w.is_string()) add(w.as_string());
    }
  }
  if (const auto note = lenient::text(member(record, "note"))) add("note: " + std::string(*note));
  return lines;
}

}  // namespace

json::Value run_view(const json::Value& record) {
  const json::Value* stats = member(record, "stats");
  const json::Value* costs = member(record, "costs");
  json::Object view{
      {"code_sha256", sha_of(record, "code_sha256")},
      {"costs", numbers_of(costs, {"borrow_bps", "commission_bps", "slippage_bps"})},
      {"data_fingerprint", sha_of(record, "data_fingerprint")},
      {"duplicate_of", id_field(record, "duplicate_of")},
      {"run_no", count_or_null(member(record, "run_no"))},
      {"stats", numbers_of(stats, {"cagr", "max_drawdown", "n_closed_trades", "sharpe", "turnover", "volatility"})},
      {"stopped", lenient::bool_or_null(member(record, "stopped"))},
      {"this_call_added", count_or_null(member(record, "this_call_added"))},
      {"trial_no", count_or_null(member(record, "trial_no"))},
      {"untrusted_text", text::untrusted_up_to(text_lines(record), 2048)},
  };
  // The view goes in as extra, so its members win over RunRef's. Its code_sha256 is the one shown,
  // since of_reply leaves that member unset.
  json::Object out = RunRef::of_reply(record).between(json::Object{}, std::move(view));
  // Left out unless it is a boolean, so a missing flag does not read as false.
  if (const auto* held = member(record, "held_back"); held && held->is_bool()) out.set("held_back", *held);
  if (const auto* plan = member(record, "confirm_plan"); plan && plan->is_object()) {
    out.set("confirm_plan", json::Object{{"reply_after_s", count_or_null(member(plan, "reply_after_s"))},
                                         {"step", count_or_null(member(plan, "step"))}});
  }
  json::Value result = next::short_tail::with_note(std::move(out), record);
  // Set last, on the object with_note returned, and only for a true flag; as_object needs that
  // result to be an object.
  if (lenient::is_true(member(record, "confirm_too_large"))) result.as_object().set("confirm_size_note", kConfirmSizeNote);
  return result;
}

}  // namespace qv::mcp::tools
