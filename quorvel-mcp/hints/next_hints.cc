/*
 * Builds the next-step hints that replies carry, as JSON objects of one shape. Each named maker
 * supplies fixed or formatted text and ends in hint, directly or through stop. Tool errors reach
 * the makers without arguments through default_for, which looks the error kind up in kDefaults;
 * makers that need counts, ids or run numbers are called with them directly. promising_unsealed
 * stands apart, as it returns only text for a why member. Nothing here keeps state between calls.
 */
#include "quorvel-mcp/hints/next_hints.h"

#include <utility>

#include <fmt/format.h>

#include "quorvel-mcp/hints/next_texts.h"

namespace qv::mcp::next {
namespace {

using Maker = json::Value (*)();

// Ties an error kind to the maker of its default hint. The maker takes no arguments, so a default
// can hold only text that needs no detail of the error.
struct KindHint {
  std::string_view kind;
  Maker maker;
};

// Searched from the top, so the first entry for a kind wins. Several kinds may share a maker, as
// the first three do. A null maker has the same effect as leaving the kind out, but records that
// this is on purpose.
constexpr KindHint kDefaults[] = {
    {"no_project", open_project},
    {"project_changed", open_project},
    {"folder_not_allowed", open_project},
    {"sentinel_blocked", fix_code_unknown},
    {"data_invalid", fix_data_load},
    {"data_quality", fix_data_one},
    {"slice_spent", slice_spent},
    {"too_many_families", split_data},
    {"discovery_mismatch", discovery_mismatch},
    {"block_too_coarse", block_too_coarse},
    {"tools_busy", tools_busy},
    {"discovery_flat", discovery_flat},
    {"invalid_input", invalid_input},
    {"tail_too_short", tail_too_short},
    {"tail_too_fine", tail_too_fine},
    {"options_chain", options_chain},
    {"sandbox_unavailable", sandbox_unavailable},
    {"confirm_not_on_mac", confirm_not_on_mac},
    // off_grid needs the count of assets, so its maker attaches it itself.
    {"off_grid", nullptr},
    {"too_large_to_score", too_large_to_score},
    {"calm_asset", calm_asset},
};

// For dead ends: the step is "stop", with no tool and no lesson, so whatever the agent may still
// do has to be said in the why text.
json::Value stop(std::string why) { return hint("stop", std::nullopt, std::move(why), std::nullopt); }

}  // namespace

// The single place that fixes the shape of a hint. All four members are present even when tool or
// lesson is absent, and they are pushed in name order.
json::Value hint(std::string_view step, std::optional<std::string_view> tool, std::string why,
                 std::optional<std::string_view> lesson) {
  json::Object h;
  // The base ends in a slash, so a lesson is given as a relative path without a leading one, such
  // as "glossary/look-ahead-bias".
  h.push_back("lesson", lesson ? json::Value(fmt::format("{}{}", kLessonBase, *lesson)) : json::Value());
  h.push_back("step", step);
  h.push_back("tool", tool ? json::Value(*tool) : json::Value());
  h.push_back("why", std::move(why));
  return h;
}

json::Value check_data() {
  return hint("check_data", "lab_check_data",
              "Check the data first: bad timestamps or prices make every later number wrong.", std::nullopt);
}

json::Value open_project() {
  return hint("open_project", "lab_open_project",
              "Open a project folder first: Quorvel keeps every trial in that folder's journal. Pass data_path too: "
              "the reply then holds the data check.",
              std::nullopt);
}

// Serves both as the default for sentinel_blocked and as the last resort of fix_code_run, so its
// text must hold when no reason is known.
json::Value fix_code_unknown() {
  return hint("fix_code", "lab_scan", "Sentinel could not check this code. Run lab_scan to see why.", std::nullopt);
}

json::Value fix_data(std::uint64_t blocking) {
  return hint("fix_data", "lab_check_data",
              fmt::format("{} blocking data finding(s): fix the data file, then check it again. A backtest on this "
                          "data is refused.",
                          blocking),
              std::nullopt);
}

// Gives fix_data the argument-free form the table needs; the text then reads "1 blocking data
// finding(s)".
json::Value fix_data_one() { return fix_data(1); }

// Shares its step and tool with fix_data but has no count, as a file that did not load has no list
// of findings. The cause is left to untrusted_text.
json::Value fix_data_load() {
  return hint("fix_data", "lab_check_data",
              "The data file did not load: mend what untrusted_text names, then check it again. A backtest on this "
              "file is refused.",
              std::nullopt);
}

json::Value slice_spent() {
  return hint("fresh_data", std::nullopt,
              "The confirm rows of this data are used up. Confirm needs fresh data: another market, a longer "
              "history, or bars that arrive later.",
              "reference/multiple-testing-in-strategy-research");
}

// Has the same step as slice_spent but a different meaning: here no shot was spent and the idea
// stays open. Only the why text tells the two apart.
json::Value calm_asset() {
  return hint("fresh_data", std::nullopt,
              "Confirm cannot judge this run: an asset in it barely moved, or kept coming back to one level, so its "
              "history shows no break the strategy must survive. No shot was spent and the idea stays open. Tell "
              "the user; test the strategy on assets that move, or on bars that arrive later (a forward test).",
              std::nullopt);
}

json::Value split_data() {
  return hint("split_data", std::nullopt,
              "This file overlaps too many earlier confirm files for Quorvel to count every shot used on them. Split "
              "it into files with fewer symbols, or confirm fewer files that cover the same dates. No shot was spent.",
              std::nullopt);
}

// Points to lab_backtest and not to the confirm tool, because a repeatable run has to exist before
// confirming can work.
json::Value discovery_mismatch() {
  return hint("fix_determinism", "lab_backtest",
              "Your run did not repeat the same way on the same data, so it cannot be confirmed. Remove what changes "
              "between runs (the clock, unseeded random draws), run it again under the idea, then confirm. No shot "
              "was spent.",
              std::nullopt);
}

json::Value block_too_coarse() {
  return hint("rebalance_slower", std::nullopt,
              "This strategy changes position faster than Confirm can step through the confirm rows in time. A faster "
              "run, or a strategy that holds longer, can be confirmed. No shot was spent.",
              std::nullopt);
}

// Names no tool, since the first thing to do is to stop other work; confirming again comes after
// that.
json::Value tools_busy() {
  return hint("wait", std::nullopt,
              "Confirm needs this thread idle: no other tool call, background shell or subagent running. Stop them, "
              "then confirm again. No shot was spent.",
              std::nullopt);
}

json::Value discovery_flat() {
  return hint("backtest", "lab_backtest",
              "Confirm needs a run that takes positions and whose returns move on the discovery rows. This run has "
              "none to test. No shot was spent.",
              std::nullopt);
}

json::Value invalid_input() {
  return hint("check_data", "lab_check_data",
              "Quorvel could not tell how many bars this data has a year, so it cannot confirm on it. Check the "
              "data's timestamps.",
              std::nullopt);
}

// The 150 bars apply to the last half alone, so a file needs about 300 bars in all.
json::Value tail_too_short() {
  return hint("longer_history", std::nullopt,
              "This file has too few bars for a fair test: Confirm tests the last half of the file, and that part "
              "needs at least 150 bars. Use a longer history, or test the strategy on bars that arrive later (a "
              "forward test). No shot was spent.",
              std::nullopt);
}

// Shares its step with tail_too_short, but the limit is time covered, not bars. About 5 months in
// the last half means about 10 months in the file, and more bars from the same days add nothing to
// that.
json::Value tail_too_fine() {
  return hint("longer_history", std::nullopt,
              "The last half of this file is too short for its bar size. Confirm tests that part, and it must cover "
              "about 5 months. This file has too few days for that. Do not add bars from the same days. Use a file "
              "that spans about 10 months or more. Or use daily bars. Or test the strategy on bars that arrive later "
              "(a forward test). No shot was spent.",
              std::nullopt);
}

json::Value options_chain() {
  return stop(
      "This file is an option chain. Quorvel cannot test option chains yet, so it ran nothing and gave no grade. "
      "Tell the user. Quorvel tests files of price bars. Testing a profit-and-loss series from the user's own option "
      "pricer is not possible today.");
}

json::Value sandbox_unavailable() {
  return stop("The sandbox could not start on this computer, so Confirm cannot run. No shot was used.");
}

json::Value confirm_not_on_mac() {
  return stop(
      "Confirm does not run on a Mac in this release, so this run can be at most Not proven yet. No shot was used. "
      "Do not retry. Tell the user that Confirm needs a computer where the Quorvel sandbox runs (in this release, "
      "Linux where the sandbox self-test passes).");
}

// The limit is on symbols times bars, so cutting either one helps: half the symbols over the same
// dates halves the product.
json::Value too_large_to_score() {
  return stop(
      "This file is too large for Confirm to score: its symbols times its bars, counting every bar, is over "
      "Confirm's limit. No shot was used. Confirm refuses this file every time, so do not retry it. To confirm the "
      "idea, use a shorter date range that ends on the same date, fewer symbols, or daily bars in place of intraday "
      "bars. You can still backtest this file.");
}

// Picks the hint for a blocked scan by its reason. The counts are used only for "findings". An
// absent reason compares unequal to both strings, so it ends in fix_code_unknown like any unknown
// one.
json::Value fix_code_run(std::optional<std::string_view> reason, std::uint64_t blocking, std::uint64_t suppressed) {
  if (reason == "findings") {
    std::string why = fmt::format(
        "{} blocking Sentinel finding(s): fix each line listed in this reply, then run lab_backtest again. It scans "
        "the code first.",
        blocking);
    // Added only when there are some, so the reader learns why a scan can block with few findings.
    // With blocking 0 and suppressed 2 the text opens with "0 blocking" and ends with "2
    // suppressed error(s) also block."
    if (suppressed > 0) why += fmt::format(" {} suppressed error(s) also block.", suppressed);
    return hint("fix_code", "lab_backtest", std::move(why), "glossary/look-ahead-bias");
  }
  if (reason == "syntax_error") {
    return hint("fix_code", "lab_backtest", "The code has a syntax error: fix it, then run lab_backtest again.",
                std::nullopt);
  }
  return fix_code_unknown();
}

json::Value off_grid(std::uint64_t assets) {
  // One asset gets its own wording because the whole text changes to the singular, not just the
  // count. Any other count takes the plural text below.
  if (assets == 1) {
    return stop(
        "Cannot grade this file: 1 asset misses bar times that other assets have. It is named in untrusted_text, "
        "with its first gap. Lab grades many assets only when they all have bars at the same times. Late starts and "
        "early ends are fine. No shot was used. If this asset trades on another calendar, such as a coin beside "
        "stocks, remove it. Otherwise fix its data. Then run again.");
  }
  return stop(fmt::format(
      "Cannot grade this file: {} assets miss bar times that other assets have. They are named in untrusted_text, "
      "each with its first gap. Lab grades many assets only when they all have bars at the same times. Late starts "
      "and early ends are fine. No shot was used. If one asset trades on another calendar, such as a coin beside "
      "stocks, remove that asset. Otherwise fix the data of the assets named. Then run again.",
      assets));
}

// Either argument may be missing, and each falls back by itself. With idea "i7" and no end, the
// text says "pass idea i7" but only "the discovery end" in place of a date.
json::Value after_register(std::optional<std::string_view> idea, std::optional<std::string_view> discovery_end) {
  const std::string pass = idea ? fmt::format("pass idea {} so each try counts for this idea", *idea)
                                : std::string("pass this idea's id so each try counts for this idea");
  const std::string rows = discovery_end ? fmt::format("Do not read rows after {}.", *discovery_end)
                                         : std::string("Do not read rows after the discovery end.");
  // pass lands in the middle of a sentence, so it starts in lower case and has no full stop; rows
  // is a whole sentence and brings its own.
  return hint("backtest", "lab_backtest",
              fmt::format("Explore on the discovery rows; {}, and validate: true to get the verdict in the same "
                          "reply. {} When one run is your best, confirm it once with lab_confirm.",
                          pass, rows),
              "reference/backtest-overfitting");
}

// Chooses among three openings: a grid, a single new trial, and a repeat that was not counted. All
// three then get the same closing advice and the lab_validate tool.
json::Value validate_after_backtest(std::uint64_t run, std::uint64_t trials, std::uint64_t added, std::uint64_t sets) {
  std::string base;
  std::string_view lesson = "reference/backtest-overfitting";
  // Tested before added, so a grid whose runs were all repeats still gets the grid text. A call
  // with sets 4 and added 0 lands here, not in the repeat branch. run is not named here, as the
  // text speaks of the best run of the grid.
  if (sets >= 2) {
    base = fmt::format(
        "Your grid added {} ({} counted in all). Validate the best run: the deflated Sharpe must now clear a higher "
        "bar.",
        counted_trials(added), counted_trials(trials));
    lesson = "reference/multiple-testing-in-strategy-research";
  } else if (added > 0) {
    base = fmt::format(
        "A backtest alone is not evidence. Run {} is one of {} counted; the deflated Sharpe corrects for the others.",
        run, counted_trials(trials));
  } else {
    base = fmt::format(
        "Run {} repeats an earlier trial, so it was not counted again ({} counted). A backtest alone is not "
        "evidence: validate it.",
        run, counted_trials(trials));
  }
  // The closing sentence starts with a space, so each base above must end in a full stop.
  return hint("validate", "lab_validate",
              base + " Next time, pass validate: true to lab_backtest to get the verdict in the same reply.", lesson);
}

// With sets of 2 or more the text speaks of the whole grid and leaves run out. Otherwise it names
// the run: run 8 with sets 1 gives "Run 8's returns never change". Both forms stop without
// punctuation, because the return below continues them with a colon.
json::Value flat_runs(std::uint64_t run, std::uint64_t sets) {
  const std::string which =
      sets >= 2 ? fmt::format("None of the {} runs of this grid has returns that change (untrusted_text says why, "
                              "such as every weight being empty), so Quorvel cannot grade them",
                              sets)
                : fmt::format("Run {}'s returns never change (untrusted_text says why, such as every weight being "
                              "empty), so Quorvel cannot grade it",
                              run);
  return hint("fix_code", "lab_backtest",
              which + ": validating fails the same way. Change the strategy so it takes positions, then run "
                      "lab_backtest again.",
              std::nullopt);
}

// Puts the text together as the grade, the unfairness notice, the advice, the note and the closing
// rule. note follows the advice with no separator, so a note that is not empty must bring its own
// leading space.
std::string promising_unsealed(std::string_view note) {
  constexpr std::string_view kUnfair = "This check ran on rows the agent could read, so it is not a fair test.";
  std::string advice =
      "So this grade is not a yes: do not put money on this strategy because of it. A strategy with no real edge "
      "still gets Promising up to about 1 time in 7. To test it fairly, run it on bars that arrive later (a forward "
      "test), or on data set aside before the agent saw any of it.";
  constexpr std::string_view kFairly = " To test it fairly";
  // Puts the paper-trading step in front of the forward-test sentence, giving "1 time in 7. Next
  // step: paper-trade it. To test it fairly, run it on bars". The phrase must stay word for word
  // in advice: if find misses it, replace gets npos and throws std::out_of_range.
  advice.replace(advice.find(kFairly), kFairly.size(), " Next step: paper-trade it. To test it fairly");
  return fmt::format(
      "Promising on the confirm rows: positive there. {} {} Tell the user the grade and its seal as Quorvel gives "
      "them.{} Do not tune this idea on the confirm rows.",
      kUnfair, advice, note);
}

// Uses the tool name twice, as the tool member and inside the text, so the agent is sent back to
// the tool that refused it.
json::Value fix_arguments(std::string_view tool) {
  return hint("fix_arguments", tool,
              fmt::format("Mend the argument the error names, then call {} again.", tool),
              std::nullopt);
}

json::Value after_show() {
  return hint("status", "lab_status",
              "The user sees this view when Quorvel opens. Call lab_status for where the project stands and the "
              "step after it.",
              std::nullopt);
}

// Matches the kind exactly, case included. None means either that the kind is not listed or that
// its entry has no maker, as with off_grid; the caller cannot tell which. The hint is built anew
// on each call.
std::optional<json::Value> default_for(std::string_view kind) {
  for (const KindHint& entry : kDefaults) {
    if (entry.kind == kind) return entry.maker ? std::optional(entry.maker()) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qv::mcp::next
