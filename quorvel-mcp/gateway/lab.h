// Lab — the session's state and the one gateway every engine request of the
// tool server passes. Without the desktop app a request goes to the session's
// own engine child, which takes only the sixteen methods the tools use.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/gateway/engine_child.h"
#include "quorvel-mcp/mcp/call.h"
#include "quorvel-mcp/mcp/tool_error.h"
#include "qv-sys/semaphore.h"

namespace qv::mcp {

class Lab {
 public:
  explicit Lab(std::filesystem::path engine_path);

  // The engine's result, or the failure as the agent sees it.
  std::expected<json::Value, ToolError> engine(std::string_view method, json::Value params, const Call* call);

  child::Engine& engine_child() { return engine_; }

  // The session's current project root, or none before one is opened; the
  // project lock is held only for the copy.
  std::optional<std::filesystem::path> current() const;
  void set_current(std::filesystem::path root);

  // The two places for agent runs shared by every call of the session.
  sys::Semaphore& agent_runs() { return agent_runs_; }

 private:
  child::Engine engine_;
  mutable std::mutex project_lock_;
  std::optional<std::filesystem::path> root_;
  sys::Semaphore agent_runs_{2};
};

// Whether the headless route may send the method.
bool engine_child_method(std::string_view method);

}  // namespace qv::mcp
