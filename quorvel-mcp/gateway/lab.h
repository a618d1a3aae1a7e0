// Lab — the session's state and the one gateway every engine request of the
// tool server passes. Without the desktop app a request goes to the session's
// own engine child, which takes only the sixteen methods the tools use.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/gateway/engine_child.h"
#include "quorvel-mcp/mcp/call.h"
#include "quorvel-mcp/mcp/tool_error.h"

namespace qv::mcp {

class Lab {
 public:
  explicit Lab(std::filesystem::path engine_path);

  // The engine's result, or the failure as the agent sees it.
  std::expected<json::Value, ToolError> engine(std::string_view method, json::Value params, const Call* call);

  child::Engine& engine_child() { return engine_; }

 private:
  child::Engine engine_;
};

// Whether the headless route may send the method.
bool engine_child_method(std::string_view method);

}  // namespace qv::mcp
