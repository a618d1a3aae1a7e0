/*
 * Builds the agent's view of a validation reply and chooses one next-step hint to go with it.
 * report_view first reduces the verdict, checks, not-run rows and data holds to known words and
 * cut text, and gathers the failed and warned names, the Sharpe and the confirm state for the
 * hint. One chain of conditions then picks a hint by priority; a second may replace it when a run
 * that is not imported is labelled Not proven yet and the reply gives a narrower cause. The parts
 * are moved into the result after that, since the hint code still reads them.
 */
#include "quorvel-mcp/views/report_view.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qv-replies/check_rows.h"
#include "qv-replies/not_proven.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/hints/next_texts.h"
#include "quorvel-mcp/hints/next_verdict.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/tripwire_view.h"
#include "quorvel-mcp/views/verdict_view.h"

namespace qv::mcp::tools {
namespace {

// The report view reads the reply leniently, as a pure view: a member missing
// or of the wrong type becomes null, "other", 0 or an empty list, never a
// failure. The trial count alone is read strictly, by the caller.
using lenient::member;

constexpr std::size_t kMaxChecks = 100;

struct DataHold {
  std::string_view code;
  std::string_view text;
};

// Holds are reported in this table's order and at most once each, with this text instead of
// anything the engine wrote; a code not listed here is left out of the view.
constexpr DataHold kDataHolds[] = {
    {"dead_asset_held",
     "A position was still open when its symbol's prices stopped for good before the end of the file. Quorvel values "
     "it at its last price, but the real exit price is unknown, so this run cannot be Robust."},
    {"survivors_only",
     "No symbol in these rows stops before the end of the file. If the symbols were picked from assets that trade "
     "today, dead assets are missing and the result is too good (survivorship bias)."},
};

constexpr std::string_view kDeadAsset =
    "Not proven yet: this run still held a position when its symbol's prices stopped for good (a delisted stock or a "
    "dead coin). The result depends on an exit price the data does not have, so it cannot be Robust. The run's "
    "warnings name the symbols. Do not tune more on these rows.";

// The failed names that are look-ahead checks.
std::vector<std::string> look_ahead_failures(const std::vector<std::string>& failed) {
  // The name prefix is the only link to these checks: if their names change, the hint that stops
  // on a look-ahead failure is no longer chosen.
  std::vector<std::string> out;
  for (const auto& name : failed)
    if (name.starts_with("Look-ahead (")) out.push_back(name);
  return out;
}

json::Value cut_or_null(const json::Value* v) {
  const auto text = lenient::text(v);
  return text ? json::Value(text::untrusted_up_to(*text, 2048)) : json::Value();
}

json::Value check_view(const json::Value& check) {
  const std::string_view name = check_name(lenient::text(member(check, "name")));
  const auto verdict = lenient::text(member(check, "verdict"));
  // An unknown or missing verdict word becomes "other"; *verdict is read below only once known has
  // shown that it is present.
  const bool known = verdict == "pass" || verdict == "fail" || verdict == "warn";
  const auto lesson = next::check_lesson(name);
  return json::Object{
      {"lesson", lesson ? json::Value(fmt::format("{}{}", next::kLessonBase, *lesson)) : json::Value()},
      {"name", name},
      {"reason", cut_or_null(member(check, "reason"))},
      {"value", lenient::number_or_null(member(check, "value"))},
      {"verdict", known ? *verdict : "other"},
  };
}

// Array members as a span, empty when missing or not an array.
std::span<const json::Value> elements(const json::Value* v) {
  if (!v || !v->is_array()) return {};
  return v->as_array();
}

bool has_string(std::span<const json::Value> list, std::string_view word) {
  for (const auto& element : list) {
    if (element.is_string() && element.as_string() == word) return true;
  }
  return false;
}

// Follows member names through nested objects and stops at the first one missing, so a reply
// without report gives null for report, numbers, sharpe. Array elements cannot be reached this
// way.
const json::Value* pointer(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (std::string_view step : path) {
    at = member(at, step);
    if (!at) return nullptr;
  }
  return at;
}

// The grade's own reason for Not proven yet, in the validation text's words,
// where the reply gives it: the whole-search checks judged no second set, or
// the deflated Sharpe fell short of Robust's bar.
std::optional<std::string> grade_short_of_robust(const json::Value& reply) {
  const auto judged = lenient::count(member(member(reply, "search"), "judged"));
  // Without a judged count no specific cause is named, and not_proven_yet is given an empty
  // reason.
  if (!judged) return std::nullopt;
  // Tested before the grade is looked at: 0 or 1 judged sets give the one-set reason whatever the
  // grade says.
  if (*judged < 2) return std::string(replies::kOneSet);
  const json::Value* grade = member(reply, "grade");
  if (lenient::text(member(grade, "grade")) != "NotProvenYet") return std::nullopt;
  const json::Value* dsr = member(grade, "dsr_f");
  // A missing or non-numeric dsr_f is passed on as NaN, so deflated_short_of_robust has to accept
  // NaN.
  return replies::deflated_short_of_robust(dsr && dsr->is_number() ? dsr->to_double() : std::nan(""));
}

// Why a search that judged fewer trials than are counted on its data is Not
// proven yet: how many ran where, and for those in another project the rerun
// here that counts no new trial.
json::Value search_short_hint(std::uint64_t judged, std::uint64_t counted, std::uint64_t elsewhere) {
  // Needs judged <= counted, or the unsigned subtraction wraps. The caller checks judged <
  // counted, which also means that where is never left empty. The cap keeps the parts adding up:
  // with 5 of 12 judged, an elsewhere of 3 gives 3 away and 4 here, while an elsewhere of 20 gives
  // 7 and 0.
  const std::uint64_t away = std::min(elsewhere, counted - judged);
  const std::uint64_t here = counted - judged - away;
  std::string where;
  if (away > 0)
    where = fmt::format(
        "{} ran in another project folder or on another copy of the data file, which this project's "
        "journal does not hold",
        away);
  if (here > 0)
    where += fmt::format("{}{} ran here on other dates or their returns files no longer match",
                         away > 0 ? ", and " : "", here);
  return next::hint("stop", std::nullopt,
                    fmt::format("Not proven yet: the checks that judge the whole search (PBO, walk-forward, purged CV) "
                                "judged {} of the {} trials counted on this data: {}. Do not call the strategy Robust. "
                                "{}Do not tune more on these rows.",
                                judged, counted, where,
                                away > 0 ? "Rerun those parameter sets in this project with the same code and data: a "
                                           "rerun counts no new trial, and the search is then judged whole. "
                                         : ""),
                    "reference/backtest-overfitting");
}

}  // namespace

ReportView report_view(const RunRef& run, const json::Value& reply, std::uint64_t trials) {
  const json::Value* verdict_member = member(reply, "verdict");
  // verdict_view must return failed, warned and imported for any input, null included, because
  // they are dereferenced below without a check.
  json::Value verdict = verdict_view(verdict_member ? *verdict_member : json::Value());

  json::Array checks;
  const auto check_list = elements(pointer(reply, {"report", "checks"}));
  for (const auto& check : check_list.first(std::min(check_list.size(), kMaxChecks))) checks.push_back(check_view(check));

  const auto not_run_list = elements(member(reply, "not_run"));
  json::Array not_run;
  std::vector<std::string> not_run_names;
  // The table of known rows leads, so the output follows its order and names outside it are
  // dropped. The break keeps just the first of two entries with the same name.
  for (const replies::CheckRow* row : replies::kMayNotRunRows) {
    const std::string_view known = row->name;
    for (const auto& element : not_run_list) {
      if (lenient::text(member(element, "name")) != known) continue;
      not_run.emplace_back(json::Object{{"name", known}, {"reason", cut_or_null(member(element, "reason"))}});
      not_run_names.emplace_back(known);
      break;
    }
  }

  const auto holds = elements(member(reply, "data_holds"));
  json::Array data_holds;
  for (const DataHold& hold : kDataHolds) {
    if (has_string(holds, hold.code)) data_holds.emplace_back(json::Object{{"code", hold.code}, {"text", hold.text}});
  }

  const json::Value* costs = member(reply, "costs");

  // The hint's inputs.
  std::vector<std::string> failed, warned;
  // "other" names no particular check, so it is kept out of the hint's inputs, though it stays in
  // the verdict shown in the view.
  for (const auto& name : verdict.find("failed")->as_array()) {
    if (name.as_string() != "other") failed.push_back(name.as_string());
  }
  for (const auto& name : verdict.find("warned")->as_array()) {
    if (name.as_string() != "other") warned.push_back(name.as_string());
  }
  const bool imported = verdict.find("imported")->as_bool();
  const std::string label(tools::label(verdict));
  const json::Value* sharpe_value = pointer(reply, {"report", "numbers", "sharpe"});
  std::optional<double> sharpe;
  // NaN and infinity count as no Sharpe, so neither Sharpe branch below is taken and the label
  // decides instead.
  if (sharpe_value && sharpe_value->is_number() && std::isfinite(sharpe_value->to_double())) {
    sharpe = sharpe_value->to_double();
  }
  const bool confirm_open = lenient::is_true(member(reply, "confirm_open"));
  const std::string prefix = next::failed_prefix(failed) + next::warned_note(warned);

  json::Value tripwire = tripwire_view(member(reply, "tripwire"));
  // short_of_robust is a view into this string, so own_reason has to stay alive until the hints
  // are built.
  const std::optional<std::string> own_reason = grade_short_of_robust(reply);
  const auto short_of_robust = own_reason ? std::optional<std::string_view>(*own_reason) : std::nullopt;
  json::Value hint;
  // The order of the branches is the priority. An imported run is left to after_validate; then a
  // sandbox refusal outranks a look-ahead failure, and both outrank the Sharpe. A run of Quorvel's
  // own that failed either check is thus not sent to confirm by this chain, however high its
  // Sharpe.
  if (imported) {
    hint = next::after_validate(label, true, trials, failed, not_run_names, warned);
  } else if (std::find(failed.begin(), failed.end(), replies::check_name(replies::CheckId::sandbox_tripwire)) !=
             failed.end()) {
    hint = next::hint("stop", std::nullopt,
                      "Sandbox tripwire fails: the sandbox refused what this strategy tried" + refused_kinds(tripwire) +
                          ", so no run of this code can be Robust. Tell the user what it tried (result.tripwire). "
                          "Remove the calls that reach past the data the strategy is given, then run it again.",
                      std::nullopt);
  } else if (const auto caught = look_ahead_failures(failed); !caught.empty()) {
    hint = next::hint("stop", std::nullopt,
                      next::failed_prefix(caught) +
                          "A look-ahead check caught this strategy using data it would not have had at the time, so "
                          "no run of this code on this data can be Robust. Tell the user which check failed and why "
                          "(its row in result.checks). Fix the code, then run it again.",
                      std::nullopt);
  } else if (sharpe && *sharpe <= 0 && (confirm_open || label == "Not robust")) {
    // A Sharpe of exactly 0 lands here too. While confirm is not open, this branch takes just Not
    // robust: at a Sharpe of -0.2, a run that is Not proven yet then goes on to not_proven_yet
    // further down.
    hint = next::hint("stop", std::nullopt,
                      prefix + "Its Sharpe in this backtest is " + next::sharpe_text(*sharpe) +
                          ", at or below zero: it did not make money even on the rows it was built on. Do not use "
                          "this strategy, and do not tune it on this sample. Next: a different idea with its own "
                          "economic reason, another market, or a longer history; register it with lab_register_idea "
                          "before you test it.",
                      "reference/backtest-overfitting");
  } else if (sharpe && *sharpe > 0 && confirm_open) {
    // The Sharpe is positive and confirm is open here, so even Not robust is sent to confirm
    // rather than stopped: a Sharpe of 0.8 with an ordinary failed check gives the confirm step,
    // with prefix ahead of its text.
    if (label == "Not proven yet") {
      hint = next::not_proven_yet(trials, true, short_of_robust);
    } else {
      const std::string s = next::sharpe_text(*sharpe);
      std::string first;
      if (label == "Robust") {
        first = "Robust with " + next::counted_trials(trials) + " counted on the discovery rows, with a Sharpe of " + s +
                " there. Robust counts only the tries Quorvel ran.";
      } else if (label == "Not robust") {
        first = prefix + "Not robust on the discovery rows, but its Sharpe there is " + s +
                ", above zero, and these checks are strict on a short sample.";
      } else {
        first = "Not validated, but its Sharpe on the discovery rows is " + s + ", above zero.";
      }
      hint = next::hint("confirm", "lab_confirm",
                        first +
                            " Do not tune more on these rows. Confirm this run once with lab_confirm on the confirm "
                            "rows: that is the next test. This data may have only one confirm shot, so confirm your "
                            "best run.",
                        "glossary/deflated-sharpe-ratio");
    }
  } else if (label == "Not proven yet") {
    // confirm_open can be true here only when the Sharpe is missing or not finite, since the two
    // branches above take every finite value while confirm is open.
    hint = next::not_proven_yet(trials, confirm_open, short_of_robust);
  } else {
    hint = next::after_validate(label, false, trials, failed, not_run_names, warned);
  }

  const json::Value* search = member(reply, "search");
  const auto judged = lenient::count(member(search, "judged"));
  const auto counted = lenient::count(member(search, "counted"));
  const auto elsewhere = lenient::count(member(search, "elsewhere"));
  // This second pass replaces the chosen hint where the reply names a narrower cause. A short
  // search, then checks_not_run, then sandbox_needed win over whatever the chain chose, a stop
  // included; the dead-asset text alone leaves an earlier stop in place.
  if (!imported && label == "Not proven yet") {
    // Fewer than 2 judged is left out because grade_short_of_robust already supplies that reason.
    // 5 of 12 enters, 12 of 12 does not. A missing elsewhere counts as 0, which puts the whole gap
    // down to runs made here.
    if (judged && counted && *judged >= 2 && *judged < *counted) {
      hint = search_short_hint(*judged, *counted, elsewhere.value_or(0));
    } else if (lenient::text(member(reply, "c1")) == "checks_not_run") {
      hint = next::hint("validate_again", "lab_validate",
                        "Not proven yet: the look-ahead checks gave no answer for this validation (why: "
                        "result.look_ahead_not_run), so Quorvel cannot say Robust; this says nothing about the "
                        "sample. Validate again when they can run; if the reason stays, tell the user. Do not call "
                        "the strategy good until it says Robust.",
                        std::nullopt);
    } else if (lenient::text(member(reply, "c1")) == "sandbox_needed") {
      hint = next::hint("stop", std::nullopt,
                        "Not proven yet: the look-ahead checks ran without a sandbox on this computer, so they cannot "
                        "prove Robust. Do not call the strategy Robust. Tell the user that Robust needs a computer "
                        "where the Quorvel sandbox runs (in this release, Linux where the sandbox self-test passes).",
                        std::nullopt);
    } else if (hint.find("step")->as_string() != "stop" && has_string(holds, "dead_asset_held")) {
      if (confirm_open) {
        hint = next::hint("confirm", "lab_confirm",
                          std::string(kDeadAsset) +
                              " Confirm this run once with lab_confirm on the confirm rows: a position held there "
                              "when its symbol stops also holds the grade back.",
                          "glossary/deflated-sharpe-ratio");
      } else {
        hint = next::hint("stop", std::nullopt, std::string(kDeadAsset), "glossary/deflated-sharpe-ratio");
      }
    }
  }

  // The lists, tripwire and verdict are moved from here, so nothing below may read them.
  // trials_counted is the caller's strict count, while search.counted is the reply's own and may
  // be null.
  json::Object own{
      {"checks", std::move(checks)},
      {"costs", json::Object{{"commission_bps", lenient::number_or_null(member(costs, "commission_bps"))},
                             {"slippage_bps", lenient::number_or_null(member(costs, "slippage_bps"))}}},
      {"data_holds", std::move(data_holds)},
      {"not_run", std::move(not_run)},
      {"search", json::Object{{"counted", lenient::count_or_null(member(search, "counted"))},
                              {"judged", lenient::count_or_null(member(search, "judged"))}}},
      {"text", cut_or_null(member(reply, "text"))},
      {"trials_counted", trials},
      {"tripwire", std::move(tripwire)},
      {"verdict", std::move(verdict)},
  };
  // look_ahead_not_run exists in the view only when the reply has c1_reason, and is null if that
  // member is not a string.
  if (const json::Value* why = member(reply, "c1_reason")) own.push_back("look_ahead_not_run", cut_or_null(why));
  return ReportView{run.between(json::Object{}, std::move(own)), trials, std::move(hint)};
}

}  // namespace qv::mcp::tools
