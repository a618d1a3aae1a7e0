#include "quorvel-mcp/tools/status.h"

#include <utility>

#include "quorvel-mcp/mcp/untrusted.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/tools/next_hints.h"

namespace qv::mcp::tools {
namespace {

constexpr std::size_t kAgentRunSlots = 2;

}  // namespace

// A session opens no project yet (project opening comes with the folder
// rules), so the status is the one of a session without a project.
std::expected<json::Value, ToolError> status(Lab& lab, const Call& call) {
  auto version = lab.engine("engine.version", json::Value(), &call);
  if (!version) return std::unexpected(std::move(version.error()));
  const auto* text = version->find("version");
  json::Object view{
      {"agent_runs", json::Object{{"limit", kAgentRunSlots}, {"running", kAgentRunSlots - lab.agent_runs().available()}}},
      {"app_open", false},
      {"engine_version",
       text && text->is_string() ? json::Value(text::untrusted_up_to(text->as_string(), 2048)) : json::Value()},
      {"mode", "headless"},
      {"project", json::Value()},
  };
  return ok(std::move(view), std::nullopt, next::open_project());
}

}  // namespace qv::mcp::tools
