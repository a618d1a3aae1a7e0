// Lab — the session's state and the one gateway every engine request of the
// tool server passes. While the desktop app's bridge can be found, a request
// goes over the bridge, and only while the app's window has this session's
// project open. Otherwise it goes to the session's own engine child, which
// takes only the sixteen methods the tools use; run requests do not start
// there while the app is open but cannot be used. The route is found afresh
// for every request, so it follows the app as it opens and closes.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/bridge/client.h"
#include "quorvel-mcp/bridge/session.h"
#include "quorvel-mcp/gateway/engine_child.h"
#include "quorvel-mcp/mcp/call.h"
#include "quorvel-mcp/mcp/tool_error.h"
#include "qv-sys/semaphore.h"

namespace qv::mcp {

class Lab {
 public:
  // client: the process's bridge client (null: none was made).
  Lab(std::filesystem::path engine_path, std::shared_ptr<session::Session> session,
      std::shared_ptr<bridge_client::Client> client);

  // The engine's result, or the failure as the agent sees it.
  std::expected<json::Value, ToolError> engine(std::string_view method, json::Value params, const Call* call);

  // The bridge client while the app's bridge can be found, else none.
  std::expected<std::shared_ptr<bridge_client::Client>, ToolError> bridged();

  // The session's project: the one it opened or, with the app and none
  // opened yet, the one the app's window shows.
  std::expected<std::filesystem::path, ToolError> project(const Call& call);

  child::Engine& engine_child() { return engine_; }
  const std::shared_ptr<session::Session>& session() const { return session_; }
  const std::shared_ptr<bridge_client::Client>& bridge_client() const { return client_; }

  // The session's current project root, or none before one is opened; the
  // project lock is held only for the copy.
  std::optional<std::filesystem::path> current() const;
  void set_current(std::filesystem::path root);

  // The two places for agent runs shared by every call of the session.
  sys::Semaphore& agent_runs() { return agent_runs_; }

 private:
  std::expected<std::optional<std::string>, ToolError> window_project(bridge_client::Client& client);

  child::Engine engine_;
  const std::shared_ptr<session::Session> session_;
  const std::shared_ptr<bridge_client::Client> client_;
  mutable std::mutex project_mu_;  // the "project lock"
  std::optional<std::filesystem::path> current_;
  sys::Semaphore agent_runs_{2};
};

// Whether the headless route may send the method.
bool engine_child_method(std::string_view method);

}  // namespace qv::mcp
