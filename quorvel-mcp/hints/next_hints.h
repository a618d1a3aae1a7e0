// The next-step hint every reply carries: the step, the tool to call (or
// none), why, and a lesson page. The named hints here are the ones tool errors
// fall back on by kind; their texts are the agent's instructions, verbatim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::next {

// The lesson web site's base address; lesson paths are appended to it.
inline constexpr std::string_view kLessonBase = "https://pelvane.com/";

json::Value hint(std::string_view step, std::optional<std::string_view> tool, std::string why,
                 std::optional<std::string_view> lesson);

json::Value check_data();
json::Value open_project();
json::Value fix_code_unknown();
// Blocking data findings, counted as the reply lists them; one when the
// reply has no list (the file did not load).
json::Value fix_data(std::uint64_t blocking);
json::Value fix_data_one();
// A data file the engine could not load as price data.
json::Value fix_data_load();
json::Value slice_spent();
json::Value split_data();
json::Value discovery_mismatch();
json::Value block_too_coarse();
json::Value tools_busy();
json::Value discovery_flat();
json::Value invalid_input();
json::Value tail_too_short();
json::Value tail_too_fine();
json::Value options_chain();
json::Value sandbox_unavailable();
json::Value confirm_not_on_mac();
json::Value too_large_to_score();
json::Value calm_asset();

// A blocked scan: "findings" names the blocking count, "syntax_error" asks for
// the fix of the syntax, anything else sends the agent to lab_scan.
json::Value fix_code_run(std::optional<std::string_view> reason, std::uint64_t blocking, std::uint64_t suppressed);

// Arguments the tool refused: call it again with arguments that fit.
json::Value fix_arguments(std::string_view tool);

// lab_show with a project open: the view waits for the app; the status says
// where the project stands.
json::Value after_show();

// Confirmation refused because assets miss bar times that others have.
json::Value off_grid(std::uint64_t assets);

// After an idea was registered: explore on the discovery rows under it.
json::Value after_register(std::optional<std::string_view> idea, std::optional<std::string_view> discovery_end);

// After a backtest that did not validate: run is the run number, trials the
// trials counted in all, added those this call added, sets the parameter
// sets of the call.
json::Value validate_after_backtest(std::uint64_t run, std::uint64_t trials, std::uint64_t added, std::uint64_t sets);

// After a backtest whose runs' returns never change (run is the last run's
// number, sets the call's parameter sets): grading fails on them, so mend
// the strategy first.
json::Value flat_runs(std::uint64_t run, std::uint64_t sets);

// The why text of a Promising grade on rows the agent could read; note is
// inserted as it is (" The confirm rows of this data are now used up." or "").
std::string promising_unsealed(std::string_view note);

// The hint a tool error of this kind shows when its maker chose none.
std::optional<json::Value> default_for(std::string_view kind);

}  // namespace qv::mcp::next
