/*
 * Holds the word tables of the reports and the functions that fold open-ended input into them.
 * Counts and durations become buckets, client names and error kinds become a listed word or
 * "other", and unlisted RPC codes become 0. Each WordList is a view over a constexpr array that
 * lives as long as the program, so its views never dangle. WordList::refuse is for words that must
 * already be listed, while the folding functions have an answer for every input. The bucket and
 * client functions spell their results out again, so those strings and the tables have to change
 * together.
 */
#include "qv-report/words.h"

#include <algorithm>
#include <cctype>

namespace qv::report {

// The match is exact and case-sensitive: "Codex" is not in the client list, "codex" is. A linear
// scan is enough, as the longest table has 100 words.
bool WordList::contains(std::string_view w) const {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// An empty result means the word is accepted. The message names the list and not the refused word:
// "bonds" checked against market gives "not a known Market".
std::optional<std::string> WordList::refuse(std::string_view w) const {
  if (contains(w)) return std::nullopt;
  return "not a known " + std::string(type_name);
}

namespace {

constexpr std::string_view kSource[] = {"tool_error",    "engine_exit",    "mcp_panic",   "renderer_gone",
                                        "child_gone",    "main_exception", "unclean_exit"};
constexpr std::string_view kTool[] = {"lab_status",   "lab_open_project", "lab_check_data",     "lab_scan",
                                      "lab_backtest", "lab_validate",     "lab_register_idea",  "lab_confirm",
                                      "lab_confirm_result", "lab_show",   "lab_export",         "lab_report_failure",
                                      "lab_feedback", "lab_agents",       "delegate_task",      "task_status",
                                      "task_cancel",  "task_answer",      "other"};
constexpr std::string_view kExitClass[] = {"code_zero_unasked", "code_nonzero", "signal_kill", "signal_segv",
                                           "signal_abrt",       "signal_bus",   "signal_other"};
constexpr std::string_view kGoneReason[] = {"clean-exit", "abnormal-exit",     "killed",          "crashed", "oom",
                                            "launch-failed", "integrity-failure", "memory-eviction", "other"};
constexpr std::string_view kProcessType[] = {"GPU", "Utility", "other"};
constexpr std::string_view kErrorClass[] = {"TypeError", "RangeError", "ReferenceError", "SyntaxError", "Error",
                                            "other"};
constexpr std::string_view kSandbox[] = {"on", "off", "unavailable", "unknown"};
// client_from_name can return every word here but "none", which can only be set elsewhere.
constexpr std::string_view kClient[] = {"claude-code", "codex", "gemini-cli", "cursor",
                                        "opencode",    "goose", "other",      "none"};
constexpr std::string_view kOutcome[] = {"retried_ok", "retried_failed", "gave_up", "asked_person", "not_retried"};
// These must match the results of repeat_24h_of letter for letter, or a bucket it returns would be
// refused by its own list. The same holds for the next two tables with session_calls_of and
// uptime_of.
constexpr std::string_view kRepeat[] = {"1", "2-5", "6-20", "21+"};
constexpr std::string_view kSessionCalls[] = {"1", "2-10", "11-50", "51+"};
constexpr std::string_view kUptime[] = {"<1m", "1-10m", "10-60m", "1h+"};
constexpr std::string_view kNoteSource[] = {"agent_feedback"};
constexpr std::string_view kFeedbackKind[] = {"missing_tool",      "missing_data",     "reply_unclear", "result_doubtful",
                                              "docs_unclear",      "refusal_doubtful", "idea"};
constexpr std::string_view kMarket[] = {"stocks", "etfs", "futures", "options", "forex", "crypto"};
constexpr std::string_view kImpact[] = {"stopped_task", "slowed_task", "minor"};
// Close to kTool but not equal: "general" is added, and lab_report_failure, lab_feedback and
// "other" are left out. A new tool that feedback may name has to go into both tables.
constexpr std::string_view kConcern[] = {"general",      "lab_status",   "lab_open_project",  "lab_check_data",
                                         "lab_scan",     "lab_backtest", "lab_validate",      "lab_register_idea",
                                         "lab_confirm",  "lab_confirm_result", "lab_show",    "lab_export",
                                         "lab_agents",   "delegate_task", "task_status",      "task_cancel",
                                         "task_answer"};
constexpr std::string_view kKind[] = {
    "engine_stopped", "engine_exited", "engine_unavailable", "engine_error", "journal_error",
    "trial_count_unverified", "python_unavailable", "bridge_unreachable", "method_not_found",
    "engine_sandbox_unavailable", "sandbox_unavailable", "internal", "invalid_request", "parse_error",
    "host_unavailable", "confirm_unavailable", "method_not_allowed", "python_crashed", "crashed", "python_timeout",
    "timeout", "io_error", "io", "not_found", "report_unknown", "no_project", "project_changed",
    "folder_not_allowed", "folder_refused", "code_not_approved", "unreviewable_code", "sentinel_blocked",
    "data_invalid", "data_quality", "data_error", "data_changed", "options_chain", "invalid_input",
    "invalid_params", "bad_path", "outside_project", "user_exception", "python_error", "entry_not_found",
    "bad_output", "missing_dependency", "code_not_source", "code_outside", "coding_refused", "python_child_refused",
    "source_changed", "backtest_failed", "not_exportable", "slice_spent", "busy", "tools_busy",
    "background_tasks_running", "in_flight", "cancelled", "app_closed", "app_open", "pin_invalid", "no_session",
    "request_too_large", "pending_window_change", "project_mismatch", "secret_file", "too_large", "unknown_tool",
    "idea_not_found", "idea_closed", "run_not_in_idea", "no_shot", "tail_too_short", "tail_too_fine",
    "too_many_families", "family_check_too_large", "many_symbols", "off_grid", "too_large_to_score",
    "old_slice_record", "block_too_coarse", "discovery_flat", "discovery_mismatch", "vault_full", "export_exists",
    "too_many_exports", "symlink", "unsafe", "runtime_mode_escalation_denied", "delegation_budget",
    "delegation_depth", "children_limit", "sessions_limit", "no_live_turn", "unknown_task", "request_kind_refused",
    "delegation_off", "delegation_paused", "other"};
// Adding or dropping a kind stops the build until this number is changed too. It checks the size
// only, so a word listed twice would still be counted.
static_assert(std::size(kKind) == 100);

}  // namespace

namespace words {
const WordList source{"Source", kSource};
const WordList tool{"Tool", kTool};
const WordList exit_class{"ExitClass", kExitClass};
const WordList gone_reason{"GoneReason", kGoneReason};
const WordList process_type{"ProcessType", kProcessType};
const WordList error_class{"ErrorClass", kErrorClass};
const WordList sandbox{"Sandbox", kSandbox};
const WordList client{"Client", kClient};
const WordList outcome{"Outcome", kOutcome};
const WordList repeat_24h{"Repeat24h", kRepeat};
const WordList session_calls{"SessionCalls", kSessionCalls};
const WordList uptime{"Uptime", kUptime};
const WordList note_source{"NoteSource", kNoteSource};
const WordList feedback_kind{"FeedbackKind", kFeedbackKind};
const WordList market{"Market", kMarket};
const WordList impact{"Impact", kImpact};
const WordList concern{"Concern", kConcern};
const WordList kind{"Kind", kKind};
}  // namespace words

// Upper bounds are inclusive: 5 gives "2-5", 6 gives "6-20" and 21 gives "21+". A count of 0
// shares the bucket "1".
std::string_view repeat_24h_of(std::uint64_t c) {
  if (c <= 1) return "1";
  if (c <= 5) return "2-5";
  if (c <= 20) return "6-20";
  return "21+";
}

// As above with other bounds: 10 gives "2-10", 11 gives "11-50" and 51 gives "51+"; 0 again counts
// as "1".
std::string_view session_calls_of(std::uint64_t c) {
  if (c <= 1) return "1";
  if (c <= 10) return "2-10";
  if (c <= 50) return "11-50";
  return "51+";
}

// Here the bounds are exclusive and in seconds: 59 gives "<1m", 60 gives "1-10m", 600 gives
// "10-60m" and 3600 gives "1h+".
std::string_view uptime_of(std::uint64_t s) {
  if (s < 60) return "<1m";
  if (s < 600) return "1-10m";
  if (s < 3600) return "10-60m";
  return "1h+";
}

// Looks for a known part anywhere in the lowercased name, so "Claude Desktop" gives "claude-code".
// An empty name gives "other".
std::string_view client_from_name(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of non-ASCII names can have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first match wins, so order decides for a name with two parts: "cursor-claude" gives
  // "claude-code". The words are string literals, so the returned view does not depend on the
  // local copy.
  for (auto [needle, word] : {std::pair{"claude", "claude-code"}, {"codex", "codex"}, {"gemini", "gemini-cli"},
                              {"cursor", "cursor"}, {"opencode", "opencode"}, {"goose", "goose"}}) {
    if (lower.find(needle) != std::string::npos) return word;
  }
  return "other";
}

std::string_view kind_of(std::string_view word) {
  // Returns the table's own view, not the argument, so the result stays valid after the caller's
  // string is gone.
  for (auto k : kKind)
    if (k == word) return k;
  return "other";
}

std::int64_t rpc_code_of(std::int64_t c) {
  // The codes are negative, so each range starts at its more negative end: -32603 to -32600 lets
  // four codes through, and -32604 becomes 0.
  const bool known = c == -32800 || c == -32700 || (c >= -32603 && c <= -32600) || (c >= -32074 && c <= -32070) ||
                     (c >= -32056 && c <= -32050) || (c >= -32035 && c <= -32030) || (c >= -32015 && c <= -32010) ||
                     c == -32003 || c == -32002;
  return known ? c : 0;
}

// Only answers yes or no and leaves the fallback to the caller. An exit code of 0 is not among the
// known ones.
bool is_known_exit_code(std::int64_t c) {
  return c == -1 || c == 1 || c == 2 || c == 101 || c == 134 || c == 137 || c == 139;
}

}  // namespace qv::report
