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

std::optional<json::Value> KeptReports::find(const std::string& run_id) {
  std::lock_guard lock(mu);
  auto it = by_run.find(run_id);
  if (it == by_run.end()) return std::nullopt;
  return it->second;
}

Lab::Lab(std::filesystem::path engine_path, SessionFolders folders)
    : engine_(std::move(engine_path)), folders_(std::move(folders)) {}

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
