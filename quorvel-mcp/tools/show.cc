/*
 * Checks the run id when one is given, then answers with a reason worded for a named run or for
 * none.
 */
#include "quorvel-mcp/tools/show.h"

#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/tools/dispatch.h"

namespace qv::mcp::tools {

std::expected<json::Value, ToolError> show(const ShowArgs& args, Lab& lab) {
  if (args.run) {
    if (auto bad = check_run_id(*args.run)) return std::unexpected(std::move(*bad));
  }
  const char* reason = args.run ? "Quorvel is closed (headless mode); the run waits in the journal and shows when "
                                  "Quorvel opens."
                                : "Quorvel is closed (headless mode); the user sees every run when Quorvel opens.";
  // The next step depends on the session: without a current project the hint is to open one.
  json::Value hint = lab.current() ? next::after_show() : next::open_project();
  return ok(json::Object{{"reason", reason}, {"shown", false}, {"view", view_name(args.view)}}, std::nullopt,
            std::move(hint));
}

}  // namespace qv::mcp::tools
