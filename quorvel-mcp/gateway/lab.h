// Lab — the session's state and the one gateway every engine request of the
// tool server passes. Without the desktop app a request goes to the session's
// own engine child, which takes only the sixteen methods the tools use.
//
// It also holds the session's project (`current`, under the "project lock"),
// the folders start-up fixed (working folder, home, pin), the cache of the
// client's roots, the failure-report state and the kept validation reports.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "quorvel-mcp/gateway/engine_child.h"
#include "quorvel-mcp/mcp/call.h"
#include "quorvel-mcp/mcp/tool_error.h"
#include "quorvel-mcp/reports/report_state.h"
#include "quorvel-mcp/roots/client_roots.h"
#include "quorvel-mcp/roots/session_folders.h"

namespace qv::mcp {

// The agent's view of validation reports of this session, by run id; the
// validation tools fill it, the run report resource reads it.
struct KeptReports {
  std::mutex mu;  // the "reports lock"
  std::map<std::string, json::Value> by_run;

  std::optional<json::Value> find(const std::string& run_id);
};

class Lab {
 public:
  Lab(std::filesystem::path engine_path, SessionFolders folders);

  // The engine's result, or the failure as the agent sees it.
  std::expected<json::Value, ToolError> engine(std::string_view method, json::Value params, const Call* call);

  // The session's project; opened from the working folder at start when
  // that holds `.quorvel` and nothing is open yet.
  std::expected<std::string, ToolError> project(const Call& call);
  std::optional<std::string> current();
  // Opens a project folder under the folder rules, the pin and the client's
  // roots; the engine's answer to project.open.
  std::expected<json::Value, ToolError> open_root(std::string_view path, const Call& call);
  std::vector<std::string> roots(const Call& call);
  void forget_roots() { roots_.forget(); }
  bool pin_allows(std::string_view folder) const;

  child::Engine& engine_child() { return engine_; }
  Reports& reports() { return reports_; }
  KeptReports& kept_reports() { return kept_; }

 private:
  child::Engine engine_;
  const SessionFolders folders_;
  std::mutex project_mu_;  // the "project lock"
  std::optional<std::string> current_;
  RootsCache roots_;
  Reports reports_;
  KeptReports kept_;
};

// Whether the headless route may send the method.
bool engine_child_method(std::string_view method);

}  // namespace qv::mcp
