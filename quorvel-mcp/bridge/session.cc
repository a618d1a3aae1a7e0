/*
 * Keeps the binding as one variant behind a mutex, and each move first checks the state it starts
 * from, so calls that come late or twice change nothing.
 */
#include "quorvel-mcp/bridge/session.h"

#include <string>
#include <utility>

namespace qv::mcp::session {
namespace {

// An error here makes a session that is unbound from the start and never offers a token.
Session::State initial(std::expected<SessionToken, Unbound> start) {
  if (start) return Session::State(std::move(*start));
  return Session::State(start.error());
}

}  // namespace

Session::Session(std::expected<SessionToken, Unbound> start) : state_(initial(std::move(start))) {}

std::optional<json::Value> Session::hello_params() {
  std::lock_guard lock(mu_);
  auto* token = std::get_if<SessionToken>(&state_);
  if (!token) return std::nullopt;
  // The bytes must be copied before the next assignment, which destroys the token that this
  // pointer refers to.
  json::Value params = json::Object{{"session_token", std::string(token->bytes())}};
  state_ = Sent{};  // the token's bytes are wiped as it goes
  return params;
}

void Session::hello_answered(bool bound) {
  std::lock_guard lock(mu_);
  if (!std::holds_alternative<Sent>(state_)) return;
  if (bound) {
    state_ = Bound{};
  } else {
    state_ = Unbound::Refused;
  }
}

void Session::connection_lost() {
  std::lock_guard lock(mu_);
  // A token not yet offered survives a lost connection, and an earlier unbound reason is kept.
  if (std::holds_alternative<Sent>(state_) || std::holds_alternative<Bound>(state_)) state_ = Unbound::Lost;
}

bool Session::delegation_allowed() {
  std::lock_guard lock(mu_);
  return std::holds_alternative<Bound>(state_);
}

bool Session::unbound() {
  std::lock_guard lock(mu_);
  return std::holds_alternative<Unbound>(state_);
}

}  // namespace qv::mcp::session
