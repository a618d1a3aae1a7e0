/*
 * Picks the way for each engine request and keeps the session's project and last noted data file.
 * engine() first refuses secret paths, then asks bridged() for the route: over the bridge the
 * window's project must match the session's, otherwise the method must be one the engine child may
 * take. Failures from either route become ToolErrors before they reach the caller. The project
 * lock covers only short copies and is not held during a request.
 */
#include "quorvel-mcp/gateway/lab.h"

#include <utility>

#include "qv-replies/method_rows.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/bridge/methods.h"
#include "quorvel-mcp/bridge/secret_files.h"
#include "quorvel-mcp/errors/engine_error_map.h"

namespace qv::mcp {
namespace {

ToolError app_open_error() {
  return ToolError::make("app_open",
                         "Quorvel is open, but this agent could not get an answer from it. Headless runs do not start "
                         "beside the open app.",
                         "Check that Quorvel is open on this project and try again, or close Quorvel to run "
                         "without it.");
}

}  // namespace

ToolError project_changed() {
  return ToolError::make("project_changed", "Quorvel has another project open than the one this session works on.",
                         "Open this project again with lab_open_project.");
}

// Two missing folders do not match, so a session without a project never counts as agreeing with
// the window. The comparison works on the text alone: "/a/x/../b" equals "/a/b", but a symbolic
// link does not equal its target.
bool same_folder(const std::optional<std::string>& window, const std::optional<std::string>& current) {
  if (!window || !current) return false;
  return std::filesystem::path(*window).lexically_normal() == std::filesystem::path(*current).lexically_normal();
}

std::shared_ptr<session::Session> unbound_session() {
  return std::make_shared<session::Session>(std::unexpected(Unbound::NoEnv));
}

ToolError no_project() {
  return ToolError::make("no_project", "No project is open.",
                         "Call lab_open_project with the absolute path of the project folder.");
}

// A method without a row is refused, the same as one whose row belongs to the app.
bool engine_child_method(std::string_view method) {
  const replies::MethodRow* row = replies::method_row(method);
  return row && row->route != replies::Route::app;
}

// Returns a copy, so the caller can use the report without holding the lock.
std::optional<json::Value> KeptReports::find(const std::string& run_id) {
  std::lock_guard lock(mu);
  auto it = by_run.find(run_id);
  if (it == by_run.end()) return std::nullopt;
  return it->second;
}

// started_in_ is worked out from the member folders_, since the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so folders_ must stay declared
// before started_in_.
Lab::Lab(std::filesystem::path engine_path, SessionFolders folders, std::shared_ptr<session::Session> session,
         std::shared_ptr<bridge_client::Client> client)
    : engine_(std::move(engine_path)),
      folders_(std::move(folders)),
      started_in_(folders_.start_dir ? read_pin(folders_.start_dir->c_str(), folders_.home) : Pin::unset()),
      session_(std::move(session)),
      client_(std::move(client)) {}

// Has three outcomes: a client means the bridge, a null pointer is a success that means headless,
// and an error means the app is open but this process has no client for it.
std::expected<std::shared_ptr<bridge_client::Client>, ToolError> Lab::bridged() {
  if (!client_) {
    if (bridge::app_open()) return std::unexpected(app_open_error());
    return nullptr;
  }
  if (bridge_client::discover(client_->env()).state == bridge_client::Discovery::State::found) return client_;
  return nullptr;
}

// A success may still hold no folder; same_folder() then reports no match.
std::expected<std::optional<std::string>, ToolError> Lab::window_project(bridge_client::Client& client) {
  auto window = client.window_project();
  if (!window) return std::unexpected(server::engine_error("bridge.status", window.error()));
  return std::move(*window);
}

std::optional<std::string> Lab::current() const {
  std::lock_guard lock(project_mu_);
  return current_;
}

void Lab::set_current(std::string root) {
  std::lock_guard lock(project_mu_);
  current_ = std::move(root);
}

// Only one pair is kept, so noting data for another project replaces the earlier note. After notes
// for /a and then /b, noted_data("/a") gives nothing.
void Lab::note_data(const std::string& root, std::string fingerprint) {
  std::lock_guard lock(project_mu_);
  data_.emplace(root, std::move(fingerprint));
}

std::optional<std::string> Lab::noted_data(const std::string& root) const {
  std::lock_guard lock(project_mu_);
  if (!data_ || data_->first != root) return std::nullopt;
  return data_->second;
}

std::expected<json::Value, ToolError> Lab::engine(std::string_view method, json::Value params, const Call* call) {
  if (params.is_object()) {
    // Checked before the route is chosen, so the refusal holds for the bridge and the engine child
    // alike.
    if (auto field = secret_files::secret_path_field(method, params.as_object())) {
      return std::unexpected(server::engine_error(method, secret_files::secret_file_error(*field)));
    }
  }
  const sys::CancelToken* cancel = call ? &call->cancel : nullptr;
  std::shared_ptr<ProgressChannel> progress = call ? call->progress : nullptr;

  auto bridge = bridged();
  if (!bridge) return std::unexpected(std::move(bridge.error()));
  if (*bridge) {
    // engine.version is let through without a matching project, so it also works before one is
    // open. Other methods get project_changed while current() is empty.
    if (method != "engine.version") {
      auto window = window_project(**bridge);
      if (!window) return std::unexpected(std::move(window.error()));
      if (!same_folder(*window, current())) return std::unexpected(project_changed());
    }
    auto outcome = (*bridge)->call(method, std::move(params), cancel, std::move(progress));
    if (!outcome) return std::unexpected(server::engine_error(method, outcome.error()));
    return std::move(*outcome);
  }

  // Reached with a client whose bridge was not found while the app is open: runs are refused here,
  // other methods may go on to the engine child.
  if (bridge_client::is_run(method) && bridge::app_open()) return std::unexpected(app_open_error());
  if (!engine_child_method(method)) {
    return std::unexpected(server::engine_error(
        method, child::EngineError::local("method_not_allowed", std::string(method) + " is not an MCP engine method")));
  }
  auto outcome = engine_.call(method, std::move(params), cancel, std::move(progress));
  if (!outcome) return std::unexpected(server::engine_error(method, outcome.error()));
  return std::move(*outcome);
}

}  // namespace qv::mcp
