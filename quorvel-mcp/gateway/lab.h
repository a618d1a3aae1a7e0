// Lab — the session's state and the one gateway every engine request of the
// tool server passes. While the desktop app's bridge can be found, a request
// goes over the bridge, and only while the app's window has this session's
// project open. Otherwise it goes to the session's own engine child, which
// takes only the sixteen methods the tools use; run requests do not start
// there while the app is open but cannot be used. The route is found afresh
// for every request, so it follows the app as it opens and closes.
//
// It also holds the session's project (`current`, under the "project lock"),
// the folders start-up fixed (working folder, home, pin), the cache of the
// client's roots, the failure-report state, the kept validation reports and
// the two places for agent runs.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-json/value.h"
#include "qv-sys/semaphore.h"
#include "quorvel-mcp/bridge/client.h"
#include "quorvel-mcp/bridge/session.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/confirm_waits.h"
#include "quorvel-mcp/gateway/engine_child.h"
#include "quorvel-mcp/gateway/report_state.h"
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

// A session that has no token to bind with.
std::shared_ptr<session::Session> unbound_session();

class Lab {
 public:
  // client: the process's bridge client (null: none was made). Without a
  // session or client the session is unbound and headless.
  explicit Lab(std::filesystem::path engine_path, SessionFolders folders = {},
               std::shared_ptr<session::Session> session = unbound_session(),
               std::shared_ptr<bridge_client::Client> client = nullptr);

  // The engine's result, or the failure as the agent sees it.
  std::expected<json::Value, ToolError> engine(std::string_view method, json::Value params, const Call* call);

  // The bridge client while the app's bridge can be found, else none.
  std::expected<std::shared_ptr<bridge_client::Client>, ToolError> bridged();

  // The session's project: the one it opened; with the app and none opened
  // yet, the one the app's window shows when the pin allows it; failing
  // those, the working folder when it holds `.quorvel`.
  std::expected<std::string, ToolError> project(const Call& call);
  // The session's current project root, or none before one is opened; the
  // project lock is held only for the copy.
  std::optional<std::string> current() const;
  void set_current(std::string root);
  // The data file last checked in a project, by its fingerprint: the
  // project's trial counts take in the trials already made on it.
  void note_data(const std::string& root, std::string fingerprint);
  std::optional<std::string> noted_data(const std::string& root) const;
  // Opens a project folder under the folder rules, the pin and the client's
  // roots (a client that offers none may open only the folder the server was
  // started in, when the rules allow that folder); over the bridge the app
  // is told the roots and opens it. The answer to project.open.
  std::expected<json::Value, ToolError> open_root(std::string_view path, const Call& call);
  std::vector<std::string> roots(const Call& call);
  void forget_roots() { roots_.forget(); }
  bool pin_allows(std::string_view folder) const;

  child::Engine& engine_child() { return engine_; }
  const std::shared_ptr<session::Session>& session() const { return session_; }
  const std::shared_ptr<bridge_client::Client>& bridge_client() const { return client_; }
  Reports& reports() { return reports_; }
  KeptReports& kept_reports() { return kept_; }
  tools::confirm_wait::ConfirmWaits& confirm_waits() { return confirm_waits_; }

  // The two places for agent runs shared by every call of the session.
  sys::Semaphore& agent_runs() { return agent_runs_; }

 private:
  std::expected<std::optional<std::string>, ToolError> window_project(bridge_client::Client& client);
  std::expected<json::Value, ToolError> open_in_app(bridge_client::Client& client, const std::string& canonical,
                                                    const Call& call);
  std::expected<json::Value, ToolError> open_headless(const std::string& canonical, const Call& call);
  // The automatic open of the start folder when it holds `.quorvel`.
  std::expected<std::string, ToolError> open_started_in(const Call& call);

  child::Engine engine_;
  const SessionFolders folders_;
  const Pin started_in_;  // the start folder as a pin, valid or not
  const std::shared_ptr<session::Session> session_;
  const std::shared_ptr<bridge_client::Client> client_;
  mutable std::mutex project_mu_;  // the "project lock"
  std::optional<std::string> current_;
  std::optional<std::pair<std::string, std::string>> data_;  // (root, fingerprint)
  RootsCache roots_;
  Reports reports_;
  KeptReports kept_;
  tools::confirm_wait::ConfirmWaits confirm_waits_;
  sys::Semaphore agent_runs_{2};
};

// "No project is open.", with the hint to open one.
ToolError no_project();
// The app's window shows another project than the session's.
ToolError project_changed();
// Both present and equal component by component.
bool same_folder(const std::optional<std::string>& window, const std::optional<std::string>& current);

// Whether the headless route may send the method: an engine method whose
// row does not leave it to the desktop app.
bool engine_child_method(std::string_view method);

}  // namespace qv::mcp
