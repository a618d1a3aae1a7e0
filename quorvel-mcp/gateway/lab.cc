#include "quorvel-mcp/gateway/lab.h"

#include <array>
#include <utility>

#include "quorvel-mcp/mcp/engine_error_map.h"

namespace qv::mcp {
namespace {

constexpr std::array<std::string_view, 16> kEngineChildMethods = {
    "data.load",     "idea.list",     "card.render",    "confirm.run",     "verdict.get",     "project.open",
    "backtest.run",  "journal.list",  "sentinel.scan",  "idea.register",   "confirm.start",   "confirm.result",
    "engine.version", "validate.report", "export.generate", "journal.summary",
};

}  // namespace

bool engine_child_method(std::string_view method) {
  for (std::string_view m : kEngineChildMethods) {
    if (m == method) return true;
  }
  return false;
}

Lab::Lab(std::filesystem::path engine_path) : engine_(std::move(engine_path)) {}

std::optional<std::filesystem::path> Lab::current() const {
  std::lock_guard lock(project_lock_);
  return root_;
}

void Lab::set_current(std::filesystem::path root) {
  std::lock_guard lock(project_lock_);
  root_ = std::move(root);
}

std::expected<json::Value, ToolError> Lab::engine(std::string_view method, json::Value params, const Call* call) {
  if (!engine_child_method(method)) {
    return std::unexpected(server::engine_error(
        method, child::EngineError::local("method_not_allowed", std::string(method) + " is not an MCP engine method")));
  }
  auto outcome = engine_.call(method, std::move(params), call ? &call->cancel : nullptr,
                              call ? call->progress : nullptr);
  if (!outcome) return std::unexpected(server::engine_error(method, outcome.error()));
  return std::move(*outcome);
}

}  // namespace qv::mcp
