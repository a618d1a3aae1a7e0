/*
 * Chooses the hint that follows a verdict; conditions are tried in order and the first that holds
 * returns. after_status looks at the project's state, then hands the labels Robust, Not robust and
 * Not proven yet to after_validate, so both word a verdict alike. after_validate in turn leaves
 * Not proven yet to not_proven_yet. One table of checks that may not run supplies their reasons
 * and fixes the order in which they are named.
 */
#include "quorvel-mcp/hints/next_verdict.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "qv-replies/check_rows.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/hints/next_texts.h"

namespace qv::mcp::next {
namespace {

// The reason is a complete sentence, because several may be joined with single spaces into one
// text.
struct Unrun {
  replies::CheckId check;
  std::string_view reason;
};

// Why each check that may not run did not, in the order they are named.
constexpr Unrun kUnrun[] = {
    {replies::CheckId::walk_forward,
     "Walk-forward needs 2 or more parameter sets of this strategy on the same data, and enough periods to split into "
     "test windows."},
    {replies::CheckId::purged_cv,
     "Purged CV (CPCV) needs 2 or more parameter sets of this strategy on the same dates, and at least 240 periods."},
    {replies::CheckId::parameter_stability,
     "Parameter stability needs 2 or more parameter sets of this strategy on the same dates."},
    {replies::CheckId::beats_benchmark,
     "Beats benchmark needs at least 252 periods (one year of daily bars) and a benchmark that moves on those dates."},
};

// Every check row that may not run, in the rows' order.
static_assert([] {
  // The sizes are compared first so that one index fits both tables. A row added, dropped or moved
  // in only one of them then stops the build.
  if (std::size(kUnrun) != replies::kMayNotRunRows.size()) return false;
  for (std::size_t i = 0; i < std::size(kUnrun); ++i)
    if (kUnrun[i].check != replies::kMayNotRunRows[i]->id) return false;
  return true;
}());

constexpr std::string_view kDeflated = "glossary/deflated-sharpe-ratio";

}  // namespace

json::Value after_status(bool project_open, std::uint64_t runs, std::uint64_t trials,
                         std::optional<std::string_view> label) {
  // The tests go from least progress to most, so a label counts only once the project is open and
  // has runs.
  if (!project_open) return open_project();
  if (runs == 0) return check_data();
  if (!label) {
    return hint("validate", "lab_validate", "Runs exist but none is validated. Validate a run before you call it good.",
                kDeflated);
  }
  // No check names are at hand here, so the lists are empty and the text names no failed or warned
  // check. Passing false for imported keeps the rerun hint out of this path.
  if (*label == "Robust" || *label == "Not robust" || *label == "Not proven yet") {
    return after_validate(*label, false, trials, {}, {});
  }
  // Any label other than the three above lands here, Not validated among them.
  return hint("validate_again", "lab_validate",
              "Not validated: if trials were added since this run was validated, validate it again. If lab_validate "
              "already said a check could not run, it will say the same: tell the user instead. Do not call the "
              "strategy good until it says Robust.",
              kDeflated);
}

json::Value after_validate(std::string_view label, bool imported, std::uint64_t trials,
                           std::span<const std::string> failed, std::span<const std::string> not_run,
                           std::span<const std::string> warned) {
  // The two vectors grow together: the pointers give the reasons and the lesson, the names go into
  // the sentence. The pointers stay valid because the table has static storage.
  std::vector<const Unrun*> unrun;
  std::vector<std::string> unrun_names;
  // Walking the table and not the caller's list gives the table's order, drops names outside it
  // and takes a repeated name once.
  for (const Unrun& check : kUnrun) {
    const std::string_view name = replies::check_name(check.check);
    if (std::find(not_run.begin(), not_run.end(), name) != not_run.end()) {
      unrun.push_back(&check);
      unrun_names.emplace_back(name);
    }
  }
  // This must come before the label tests, or an imported run labelled Robust would get the report
  // hint.
  if (imported) {
    return hint("rerun", "lab_backtest",
                "This run was imported from another machine and is not checked here. Run it again in Quorvel, then "
                "validate the new run.",
                std::nullopt);
  }
  if (label == "Robust") {
    // The warning note is empty or ends in a space, so the format string has no space after its
    // placeholder.
    return hint("report", "lab_show",
                fmt::format("Robust with {} counted. {}Show the user the report in Quorvel; say what was tested "
                            "and that later trials raise the bar. Robust counts only the tries Quorvel ran.",
                            counted_trials(trials), warned_note(warned)),
                kDeflated);
  }
  if (label == "Not robust") {
    std::string why = failed_prefix(failed) + warned_note(warned) +
                      "Do not tune more on this sample. Each new try raises the bar. Next: a different idea with its "
                      "own economic reason, another market, or a longer history; register it with lab_register_idea "
                      "before you test it.";
    // A check that did not run is kept apart from the failed ones, so the user does not take it
    // for one more failure.
    if (!unrun.empty()) {
      why += " " + could_not_run(unrun_names) + "; that is not a failure, and validating again does not change it.";
    }
    return hint("stop", std::nullopt, std::move(why), "reference/backtest-overfitting");
  }
  if (label == "Not proven yet") return not_proven_yet(trials, false);
  // What is left is Not validated or a label not known here. With no explained check to name, the
  // hint stays general.
  if (unrun.empty()) {
    return hint("not_validated", std::nullopt,
                "Not validated: this report cannot give Robust, and validating again gives the same answer. Tell the "
                "user the verdict as Quorvel gives it (and its note, if there is one); do not call the strategy good.",
                kDeflated);
  }
  std::string reasons;
  for (const Unrun* check : unrun) {
    if (!reasons.empty()) reasons += ' ';
    reasons += check->reason;
  }
  // The empty case has returned above, so front() is valid here. The lesson is that of the first
  // check in table order, even when several are named.
  return hint("checks_not_run", std::nullopt,
              fmt::format("Not validated: {}, so Quorvel cannot say Robust. Validating again gives the same answer. {} "
                          "Tell the user which checks could not run and why, and ask before you run more parameter "
                          "sets: each one is a counted trial and raises the bar. Do not call the strategy good.",
                          could_not_run(unrun_names), reasons),
              replies::check_row(unrun.front()->check).lesson);
}

json::Value not_proven_yet(std::uint64_t trials, bool can_confirm, std::optional<std::string_view> reason) {
  std::string why =
      fmt::format("Not proven yet: after {} the edge is positive, but {}. Do not tune more on these rows.",
                  counted_tries(trials), reason.value_or("this sample is too short to say Robust"));
  // The text is moved only on the path that returns, so the sentence below is added to an intact
  // string.
  if (!can_confirm) return hint("more_data", std::nullopt, std::move(why), kDeflated);
  why += " Confirm this run once with lab_confirm on the confirm rows, or get a longer history.";
  return hint("confirm", "lab_confirm", std::move(why), kDeflated);
}

}  // namespace qv::mcp::next
