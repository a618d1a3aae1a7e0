// Session — this process's binding to a session of the desktop app, shared
// by the bridge client, the session state and the delegation tools.
//
// token (not sent yet) → sent (offered in a hello) → bound (the app took it);
// sent → unbound Refused (the app did not take it); sent or bound → unbound
// Lost (that connection went away). Unbound is final for the process, so a
// token is offered at most once. The lock is never held across a wait.
#pragma once

#include <mutex>
#include <optional>
#include <variant>

#include "qv-json/value.h"
#include "quorvel-mcp/bridge/session_token.h"

namespace qv::mcp::bridge_client {

// How the bridge client reads and moves the binding.
class SessionPort {
 public:
  virtual ~SessionPort() = default;
  // {"session_token": ...} once, moving token to sent; none afterwards.
  virtual std::optional<json::Value> hello_params() = 0;
  virtual void hello_answered(bool bound) = 0;
  virtual void connection_lost() = 0;
  virtual bool delegation_allowed() = 0;
};

}  // namespace qv::mcp::bridge_client

namespace qv::mcp::session {

class Session final : public bridge_client::SessionPort {
 public:
  struct Sent {};
  struct Bound {};
  using State = std::variant<SessionToken, Sent, Bound, Unbound>;

  explicit Session(std::expected<SessionToken, Unbound> start);

  std::optional<json::Value> hello_params() override;
  void hello_answered(bool bound) override;
  void connection_lost() override;
  bool delegation_allowed() override;

  // Whether the binding has become unbound (for any reason).
  bool unbound();

 private:
  std::mutex mu_;
  State state_;
};

}  // namespace qv::mcp::session
