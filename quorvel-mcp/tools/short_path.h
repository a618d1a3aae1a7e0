// The short path of the agent's research: one call that does the work of
// several. lab_open_project with a data file also answers the status and the
// data check; lab_backtest refuses a strategy Sentinel blocks in the
// engine's own words, hands on Sentinel's warnings and, with validate, picks
// the best run, validates it and attaches its result card.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::tools::short_path {

inline constexpr std::size_t kReplyCap = 65536;

// lab_open_project.
std::expected<json::Value, ToolError> open(const OpenArgs& args, Lab& lab, const Call& call);

// The open idea registered on the data file (null when there is none), or
// the error of the idea listing.
std::expected<json::Value, ToolError> after_data(Lab& lab, const Call& call, const std::string& root,
                                                 std::string_view data_path);

// {"error": the error's member of its failure reply}; no next hint.
json::Value nested(const ToolError& error);

// The sentinel_blocked refusal unless the scan's "blocking" is exactly false.
std::optional<ToolError> refuse_blocked(const json::Value& scan, std::string_view file);

// Sets result.sentinel from the scan's findings that are not errors.
void add_warnings(json::Object& result, const json::Value& scan);

struct Pick {
  std::size_t index = 0;
  std::string_view reason;  // "only_run", "highest_sharpe" or "no_sharpe"
};

std::optional<Pick> pick(const json::Array& runs);

// Whether the call's runs (run views) all have returns that never change
// (volatility 0, as when every weight is empty): none of them can be graded.
bool all_flat(const json::Array& runs);

// The whole reply of a lab_backtest call with validate: the best run
// validated with its card, then capped to 65,536 bytes by cap_runs.
json::Value validate_best(Lab& lab, const std::string& root, std::string_view file, std::string_view code_sha256,
                          json::Value stopped, json::Value trial, json::Object result, const Call& call);

// The runs' indexes best first: the pick's run, then runs by Sharpe (highest
// first, the lower run number on a tie), then runs without one, then entries
// that name no run.
std::vector<std::size_t> rank(const json::Array& runs);

// When the compact reply is over the cap, keeps of result.runs the most of
// the best (rank) that fit, in grid order, says in result.runs_left_out and
// result.runs_left_out_note how many were left out and where every run can
// be read, and marks the reply "truncated".
void cap_runs(json::Value& reply, std::size_t cap = kReplyCap);

}  // namespace qv::mcp::tools::short_path
