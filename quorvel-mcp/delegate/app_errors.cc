/*
 * Turns a failure kind and message from the app into the error that the agent gets. A fixed table
 * holds the words for known kinds; describe looks a kind up there, and rpc_error builds the error
 * from what it finds or from general words. The app's message stays apart from those fixed words.
 */
#include "quorvel-mcp/delegate/app_errors.h"

#include <string>

#include "quorvel-mcp/core/untrusted.h"

namespace qv::mcp::bound {
namespace {

// The members are views, so the text behind them must outlive every use; the string literals in
// kWords do.
struct Words {
  std::string_view kind, message, fix;
};

// Kinds are compared byte for byte and the first match wins, so a second row with the same kind
// would never be reached.
constexpr Words kWords[] = {
    {"cancelled", "The wait was cancelled. The delegated task keeps running.", "Read it later with task_status."},
    {"app_closed", "Quorvel is closed.", "Open Quorvel, then start the agent from its agent view."},
    {"no_session", "Delegation needs an agent session that Quorvel started.",
     "Start the agent from Quorvel's agent view."},
    {"no_live_turn", "This thread has no running turn.", "Delegate only while you are answering the user."},
    {"unknown_task", "This thread has no such task.", "Use a taskId from delegate_task."},
    {"children_limit", "This thread already has the most live children it may have.",
     "Wait for one to finish, or cancel one with task_cancel."},
    {"sessions_limit", "Quorvel is already running as many agent sessions as it allows.", "Wait for a session to end."},
    {"invalid_params", "An argument is not valid.", "Check the arguments against the tool's schema."},
    {"delegation_off", "Delegation is off in Quorvel, or for that agent.", "Do the work in this thread."},
    {"delegation_depth", "A delegated task cannot delegate again.", "Do the work in this thread."},
    {"project_mismatch", "The open project is not this thread's project.",
     "Ask the user to open this thread's project in Quorvel again."},
    {"host_unavailable", "Quorvel could not reach its agent host.", "Open Quorvel and try again."},
    {"delegation_budget", "This thread used up its delegations.", "Wait, or tell the user."},
    {"delegation_paused", "Delegation to that agent is paused after repeated failures.",
     "Do the work in this thread, or use another agent."},
    {"request_kind_refused", "task_answer answers a child's text question only, never an approval.",
     "Leave approvals to the user."},
    {"runtime_mode_escalation_denied", "The child cannot get a wider mode than this thread has.",
     "Leave runtimeMode out or ask for a narrower one."},
};

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> describe(std::string_view kind) {
  for (const Words& w : kWords) {
    if (w.kind == kind) return std::pair{w.message, w.fix};
  }
  return std::nullopt;
}

ToolError rpc_error(std::string_view kind, std::string_view message) {
  // The name of an unknown kind is not passed on: rpc_error("odd", "x") gives the kind "refused".
  const auto words = describe(kind);
  ToolError e = words ? ToolError::make(std::string(kind), std::string(words->first), std::string(words->second))
                      : ToolError::make("refused", "Quorvel refused the call.", "Read untrusted_text for the reason.");
  // Set for known kinds too, so that the app's detail is not lost behind the fixed words. The fix
  // text of "refused" depends on it.
  e.untrusted_text = text::untrusted_up_to(message, 2048);
  return e;
}

}  // namespace qv::mcp::bound
