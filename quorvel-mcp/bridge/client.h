// bridge_client::Client — the one bridge client of the process. It links to
// the bridge that discovery finds (one connection and one hello per app
// instance), carries request lines and their answers, relays the app's
// progress, forwards cancellations and bounds every request in time.
//
// Nothing the app says is taken on trust: the socket's peer must be this
// user's process with the bridge file's pid, in a run folder that is
// vouched for; answers are matched to requests by id; params that only
// Quorvel sets, or that the method does not take, never leave.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "qv-sys/cancel.h"
#include "quorvel-mcp/bridge/env.h"
#include "quorvel-mcp/bridge/link.h"
#include "quorvel-mcp/bridge/session.h"

namespace qv::mcp::bridge_client {

inline constexpr std::size_t kMaxParamsBytes = 1044224;
inline constexpr std::size_t kMaxLineBytes = 1044480;

class Client {
 public:
  Client(Env env, std::string version, std::shared_ptr<SessionPort> session);

  const Env& env() const { return env_; }

  // Links once in the background, so the hello (and the binding) come early.
  void start();

  std::expected<std::shared_ptr<Link>, BridgeError> link();

  Outcome call(std::string_view method, json::Value params, const sys::CancelToken* cancel,
               std::shared_ptr<ProgressChannel> progress);

  // The project folder the app's window has open, or none.
  std::expected<std::optional<std::string>, BridgeError> window_project();

  bool delegation_listed();

 private:
  std::expected<std::shared_ptr<Link>, BridgeError> link_locked();
  void drop_link();

  const Env env_;
  const std::string version_;
  const std::shared_ptr<SessionPort> session_;

  std::mutex link_mu_;  // held across discovery, connect and hello
  std::shared_ptr<Link> link_;
  std::optional<Secret> refused_;
  std::optional<std::chrono::steady_clock::time_point> retry_after_;
};

// The client's own failures.
BridgeError bridge_unreachable(std::optional<std::string_view> why = std::nullopt);
BridgeError app_closed();

}  // namespace qv::mcp::bridge_client

namespace qv::mcp::bridge {

// The process's client, made once by install; null before.
std::shared_ptr<bridge_client::Client> client();
void install(std::shared_ptr<session::Session> session);

}  // namespace qv::mcp::bridge
