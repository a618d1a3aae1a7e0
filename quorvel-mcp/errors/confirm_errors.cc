/*
 * Replaces the words of a failed Confirm call with fixed ones chosen by the error's kind, and adds
 * detail for a few kinds. dc_error settles the kind and looks up message and fix through
 * refusal_words, while confirm_error runs it first and then fills the untrusted text or the next
 * hint from the error's notes. The order matters, because dc_error may rename the kind that the
 * later branches test. A kind with no words in the table keeps the message and fix it arrived
 * with.
 */
#include "quorvel-mcp/errors/confirm_errors.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/hints/next_hints.h"

namespace qv::mcp::tools {
namespace {

struct Refusal {
  std::string_view kind;
  std::string_view message;
  std::string_view fix;
};

// Matched on the exact kind from the top down, so a second row with the same kind would never be
// reached.
constexpr Refusal kRefusals[] = {
    {"idea_not_found", "There is no idea with that id in this project.",
     "Use an idea id from lab_register_idea or lab://ideas."},
    {"idea_closed", "This idea already had its shot, so it takes no more tries.",
     "Register a different idea with its own economic reason."},
    {"run_not_in_idea", "This run is not a run of this idea on its discovery rows.",
     "Confirm a run that lab_backtest made with this idea."},
    {"data_changed", "The data file changed after Quorvel set aside its confirm rows.",
     "Register the idea again on the file as it is now."},
    {"slice_spent", "The confirm rows of this data are used up. No shot was spent.",
     "Confirm needs fresh data: another market, a longer history, or bars that arrive later."},
    {"tail_too_short",
     "This file has too few bars for a fair test: Confirm tests the last half of the file, and that part needs at "
     "least 150 bars. No shot was spent.",
     "Use a longer history, or test the strategy on bars that arrive later (a forward test)."},
    {"tail_too_fine",
     "The last half of this file is too short for its bar size. Confirm tests that part, and it must cover about 5 "
     "months. This file has too few days for that. No shot was spent.",
     "Do not add bars from the same days. Use a file that spans about 10 months or more. Or use daily bars. Or test "
     "the strategy on bars that arrive later (a forward test)."},
    {"too_many_families",
     "This file's confirm rows overlap more than 64 families of earlier confirm files, so Quorvel cannot count every "
     "shot already used on them. Nothing was saved. No shot was spent.",
     "Split the file into files with fewer symbols, or confirm fewer files that cover the same dates."},
    {"family_check_too_large",
     "This file is too large to check against the earlier confirm files on this computer. Nothing was saved and no "
     "shot was used.",
     "Confirm a file with fewer symbols or columns."},
    {"old_slice_record",
     "An older Quorvel build saved confirm rows for this data and may have dropped some of their families, so "
     "Quorvel cannot count every shot used on it. No shot was spent.",
     "Confirm other data."},
    {"invalid_input", "Quorvel could not tell how many bars this data has a year. No shot was spent.",
     "Check the data's timestamps."},
    {"block_too_coarse",
     "This strategy changes position faster than Confirm can step through the confirm rows in time. No shot was "
     "spent.",
     "Register a version that trades less often (holds each position longer) as a new idea, then try Confirm again. "
     "Do not tune it using the confirm rows."},
    {"discovery_flat",
     "This run takes no positions, or its returns do not move, on the discovery rows. No shot was spent.",
     "Confirm a run that takes positions on the discovery rows."},
    {"discovery_mismatch", "This run did not repeat the same way on the same data. No shot was spent.",
     "Remove what changes between runs (the clock, unseeded random draws), run it again under the idea, then "
     "confirm."},
    {"sandbox_unavailable", "The sandbox could not start on this computer, so Confirm cannot run. No shot was used.",
     "Quorvel needs its sandbox to keep the confirm rows apart; it is not available on this computer."},
    {"tools_busy", "Confirm needs this thread idle. No shot was spent.",
     "Stop other tool calls, background shells and subagents, then confirm again."},
    {"background_tasks_running", "Confirm needs this thread to have no delegated task running. No shot was spent.",
     "Wait for the tasks to finish, then confirm again."},
    {"in_flight", "A confirm of this idea is still running.",
     "Call lab_confirm_result with the idea to read the result."},
    {"no_shot", "This idea has no Confirm shot.", "Call lab_confirm with this idea and its run."},
    {"project_changed",
     "This idea's Confirm shot belongs to a project that is not open now. The shot and its grade are kept.",
     "Reopen that project, then call lab_confirm_result with the idea."},
    {"vault_full", "Quorvel holds as many ideas or files with confirm rows as it allows.",
     "Confirm the ideas you have, or work in another project."},
    {"confirm_unavailable", "This version of Quorvel cannot run Confirm.", "Update Quorvel to use Confirm."},
    {"off_grid",
     "Confirm cannot grade this file: some assets miss bar times that other assets have, so it gave no grade. No "
     "shot was spent.",
     "Tell the user which assets have gaps. Remove them, or fix their data, and run Confirm again."},
    {"calm_asset",
     "Cannot judge. An asset in this run barely moved, or kept coming back to one level, in the data. Assets like "
     "this can break suddenly. A history with no break cannot show whether this strategy survives one. No Confirm "
     "shot was spent, and the idea stays open.",
     "Tell the user Confirm cannot judge this run. Test the strategy on assets that move, or on bars that arrive "
     "later (a forward test)."},
    {"too_large_to_score",
     "This file is too large for Confirm to score: its symbols times its bars, counting every bar, is over Confirm's "
     "limit. No shot was used.",
     "Confirm a file with a shorter date range that ends on the same date, or with fewer symbols. You can still "
     "backtest this file."},
};

// Tells two sorts of project_changed apart: with this code the error gets the table's words,
// without it dc_error returns the error as it came.
constexpr std::int64_t kEngineProjectRefusal = -32002;
// Limits the lines written, not the assets checked or counted.
constexpr std::size_t kShownAssets = 10;

bool engine_project_refusal(const ToolError& e) {
  const auto code = e.extra.find("code");
  // The type is tested before the number is read, so a code that is absent or not an int64 simply
  // means no.
  return code != e.extra.end() && code->second.kind() == json::Value::Kind::int64 &&
         code->second.as_int64() == kEngineProjectRefusal;
}

// "{symbol}: no bars from {gap_from} to {gap_to}" per asset, or none when
// any asset lacks one of the three texts.
std::optional<std::vector<std::string>> asset_lines(const json::Value& assets) {
  // An empty list counts as nothing to show, so a caller that gets lines has at least one.
  if (!assets.is_array() || assets.as_array().empty()) return std::nullopt;
  std::vector<std::string> lines;
  for (const auto& asset : assets.as_array()) {
    const auto* symbol = asset.find("symbol");
    const auto* from = asset.find("gap_from");
    const auto* to = asset.find("gap_to");
    // Tested for each asset, even once ten lines exist: a twelfth asset without gap_to withdraws
    // the whole list, so the count of further assets never includes a malformed one.
    if (!symbol || !symbol->is_string() || !from || !from->is_string() || !to || !to->is_string()) return std::nullopt;
    if (lines.size() < kShownAssets) {
      // Each part is cut on its own, so a very long symbol cannot crowd out the dates.
      lines.push_back(fmt::format("{}: no bars from {} to {}", text::untrusted_up_to(symbol->as_string(), 96),
                                  text::untrusted_up_to(from->as_string(), 32),
                                  text::untrusted_up_to(to->as_string(), 32)));
    }
  }
  return lines;
}

}  // namespace

// Doubles as one would by hand, from the last digit to the first. For 75, the 5 gives 10, so 0 is
// written and 1 carried; the 7 gives 14 + 1 = 15, so 5 is written and 1 carried; the final carry
// goes in front and makes 150. Zero stays 0.
std::string twice(std::uint64_t bars) {
  // Doubling the decimal digits keeps counts above 2^63 exact.
  std::string digits = fmt::format("{}", bars);
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // At most 9 * 2 + 1 = 19, so the carry is 0 or 1 and one extra leading digit is enough.
    const int d = (*it - '0') * 2 + carry;
    *it = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  if (carry) digits.insert(digits.begin(), static_cast<char>('0' + carry));
  return digits;
}

bool method_missing(const ToolError& error) {
  // The error may say this by its kind or only by its number; -32601 is the JSON-RPC code for an
  // unknown method.
  if (error.kind == "method_not_found") return true;
  const auto code = error.extra.find("code");
  return code != error.extra.end() && code->second.kind() == json::Value::Kind::int64 &&
         code->second.as_int64() == -32601;
}

ToolError dc_error(ToolError error) {
  // Comes first so that the renamed kind finds its row in the table: a method_not_found leaves as
  // confirm_unavailable, with the advice to update.
  if (method_missing(error)) error.kind = "confirm_unavailable";
  // Returns before the lookup because the table has a project_changed row, whose words about a
  // kept shot would otherwise replace the ones this error brought.
  if (error.kind == "project_changed" && !engine_project_refusal(error)) return error;
  // Must be tested before the table, which has a data_changed row too. That row says the file
  // changed, while here the call named a different file.
  if (error.kind == "data_changed" && error.notes.other_data) {
    error.message = "This idea was registered on another data file than the one data_path names; nothing changed.";
    error.fix =
        "Pass as data_path the file the idea was registered on (lab://ideas names it), or register a new idea "
        "on this file.";
  } else if (const auto words = refusal_words(error.kind)) {
    error.message = words->message;
    error.fix = words->fix;
  }
  return error;
}

// An empty result tells dc_error to leave the error's own words alone.
std::optional<RefusalWords> refusal_words(std::string_view kind) {
  for (const Refusal& r : kRefusals) {
    if (r.kind == kind) return RefusalWords{r.message, r.fix};
  }
  return std::nullopt;
}

}  // namespace qv::mcp::tools

namespace qv::mcp::tools::confirm_wait {

ToolError confirm_error(ToolError error) {
  error = dc_error(std::move(error));
  // Drops any text that came with the error, so from here on the field holds only what the
  // branches below put in.
  error.untrusted_text.reset();
  // Moves the raw asset list out of the notes whatever the kind, so it does not leave with the
  // error even when no lines can be made from it.
  const std::optional<json::Value> assets = std::exchange(error.notes.off_grid_assets, std::nullopt);
  if (error.kind == "off_grid") {
    // When the assets are absent or malformed, the fixed off_grid words stand alone: no untrusted
    // text is set and next stays as it was.
    if (auto lines = assets ? asset_lines(*assets) : std::nullopt) {
      const std::size_t total = assets->as_array().size();
      // With 12 assets, ten lines are followed by "and 2 more". The hint gets the full 12.
      if (total > kShownAssets) lines->push_back(fmt::format("and {} more", total - kShownAssets));
      std::string text;
      for (const auto& line : *lines) {
        if (!text.empty()) text += '\n';
        text += line;
      }
      error.untrusted_text = std::move(text);
      error.next = next::off_grid(total);
    }
  } else if (error.kind == "confirm_not_on_mac") {
    // The table has no row for this kind, so message and fix are still those the error came with,
    // and this sentence travels beside them.
    error.untrusted_text =
        text::untrusted_up_to("Confirm does not run on a Mac in this release. No shot was used.", 2048);
  } else if (error.kind == "block_too_coarse" && error.notes.bars_known) {
    // Needs the bar counts from the notes; without bars_known the table's words go out with no
    // hint. The hold asked for is twice the step, so a step of 75 bars asks for a median hold of
    // at least 150.
    error.next = next::hint(
        "rebalance_slower", std::nullopt,
        fmt::format("On the discovery rows, this strategy holds a position for a median of {} bars. In its 30-minute "
                    "limit, Confirm can step through the confirm rows only every {} bars on this computer, so it "
                    "needs a median hold of at least {} bars. Tell the user. A version that trades less often (a "
                    "slower signal, or rebalancing less often), registered as a new idea, may get past this check, "
                    "but it must be re-checked and is not guaranteed to pass. Do not adjust it by looking at the "
                    "confirm rows. No shot was spent.",
                    error.notes.hold_bars, error.notes.step_bars, twice(error.notes.step_bars)),
        std::nullopt);
  }
  return error;
}

}  // namespace qv::mcp::tools::confirm_wait
