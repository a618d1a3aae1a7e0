/*
 * Turns a method name and params into one JSON-RPC request line for the desktop app and waits for
 * its answer. call checks the params first, then gets a link, registers a waiter under a new id,
 * queues the line and sleeps until an answer, a closed connection or a deadline ends the wait.
 * link runs discovery each time and reuses, drops or replaces the stored connection under
 * link_mu_, remembering a refused token and the pause before the next attempt. The last part holds
 * the client that the process shares.
 */
#include "quorvel-mcp/bridge/client.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "qv-json/writer.h"
#include "quorvel-mcp/bridge/dial.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/bridge/hello.h"
#include "quorvel-mcp/bridge/methods.h"
#include "quorvel-mcp/bridge/secret_files.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp::bridge_client {
namespace {

using Clock = std::chrono::steady_clock;

// A request with one of these is refused, for agent methods too, while the names in the second
// list are left out silently.
constexpr std::array<std::string_view, 5> kOnlyQuorvelSets = {"by", "session", "caller", "session_token", "token"};
constexpr std::array<std::string_view, 5> kDroppedMembers = {"root", "expected_sha256", "module_sha256",
                                                             "runtime_outside_project", "no_ask"};

BridgeError error_with(std::string kind, std::string message, std::int64_t code) {
  BridgeError e = BridgeError::local(std::move(kind), std::move(message));
  e.code = code;
  return e;
}

BridgeError invalid(std::string message) { return error_with("invalid_params", std::move(message), -32602); }
BridgeError too_large() { return BridgeError::local("request_too_large", "The request is too large for the bridge."); }
BridgeError stopped(std::string message) { return BridgeError::local("engine_stopped", std::move(message)); }
BridgeError closed_error() { return stopped("The connection to Quorvel closed."); }

bool agent_method(std::string_view method) { return method.starts_with("agent."); }

// The limit of 40 includes the "agent." prefix. This check of form takes the place of a member
// list, since agent methods are not looked up in method_members.
bool agent_name(std::string_view method) {
  return method.size() <= 40 && std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
  });
}

bool listed(std::string_view name, auto const& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The params as they may leave: checked, the members the app sets itself
// dropped, nothing that only Quorvel sets and nothing the method does not take.
std::expected<json::Object, BridgeError> prepare(std::string_view method, json::Value params) {
  if (params.is_null()) params = json::Object{};
  if (!params.is_object()) return std::unexpected(invalid("params must be an object"));
  json::Object& members = params.as_object();
  for (const auto& [name, value] : members) {
    // This looks at top-level names only. mode passes for agent methods, so agent.taskStatus may
    // carry it while backtest.run with it is refused.
    if (listed(name, kOnlyQuorvelSets) || (name == "mode" && !agent_method(method))) {
      return std::unexpected(invalid("a field that only Quorvel sets"));
    }
  }
  if (agent_method(method)) {
    if (!agent_name(method)) return std::unexpected(invalid("not a bridge method"));
  } else {
    const auto taken = method_members(method);
    if (!taken) return std::unexpected(invalid("not a bridge method"));
    json::Object kept;
    for (auto& [name, value] : members) {
      if (listed(name, kDroppedMembers)) continue;
      if (std::find(taken->begin(), taken->end(), name) == taken->end()) {
        return std::unexpected(invalid("a field the method does not take"));
      }
      kept.push_back(name, std::move(value));
    }
    members = std::move(kept);
    // This runs on the kept members, so a dropped one such as root cannot trigger it.
    if (auto field = secret_files::secret_path_field(method, members)) {
      return std::unexpected(secret_files::secret_file_error(*field));
    }
  }
  if (json::write(params).size() > kMaxParamsBytes) return std::unexpected(too_large());
  return std::move(members);
}

}  // namespace

BridgeError bridge_unreachable(std::optional<std::string_view> why) {
  BridgeError e = BridgeError::local("bridge_unreachable",
                                     "Quorvel is open but its bridge did not answer or could not be trusted.");
  if (why) e.data = json::Object{{"kind", "bridge_unreachable"}, {"why", std::string(*why)}};
  return e;
}

BridgeError app_closed() { return BridgeError::local("app_closed", "Quorvel is closed."); }

Client::Client(Env env, std::string version, std::shared_ptr<SessionPort> session)
    : env_(std::move(env)), version_(std::move(version)), session_(std::move(session)) {}

void Client::start() {
  // The thread is detached and uses this, so the client has to outlive the attempt. Its result is
  // dropped, because call asks for the link again anyway.
  std::thread([this] { (void)link(); }).detach();
}

void Client::drop_link() {
  // Calls in flight hold their own shared_ptr, so letting go of this one alone would not end the
  // connection for them.
  if (link_) link_->close();
  link_.reset();
}

std::expected<std::shared_ptr<Link>, BridgeError> Client::link() {
  // Callers that come during a hello wait here and then find the finished link, which keeps it to
  // one hello.
  std::lock_guard lock(link_mu_);
  return link_locked();
}

std::expected<std::shared_ptr<Link>, BridgeError> Client::link_locked() {
  Discovery found = discover(env_);
  if (found.state == Discovery::State::refused) {
    drop_link();
    return std::unexpected(bridge_unreachable(refusal_name(found.reason)));
  }
  if (found.state == Discovery::State::nothing) {
    drop_link();
    return std::unexpected(app_closed());
  }
  const Target& target = *found.target;
  if (link_ && link_->same_app(target)) return link_;
  drop_link();

  const auto now = Clock::now();
  // The token last refused is not dialled again while the bridge file still names it. A pause
  // holds whatever the token is.
  if ((refused_ && refused_->bytes() == target.token.bytes()) || (retry_after_ && *retry_after_ > now)) {
    return std::unexpected(bridge_unreachable());
  }
  auto pause = [&] {
    // Counted from the failure, not from now above, because dialling and the hello may have taken
    // up their full waits.
    retry_after_ = Clock::now() + env_.retry_pause;
    return std::unexpected(bridge_unreachable());
  };
  // The checks that follow dialling come before the handshake, since the hello carries the bridge
  // token and may carry the session token.
  auto socket = dial(target.socket, env_.connect_wait);
  // A bridge found where the system does not vouch for the folder is never
  // linked, even when the peer looks right.
  if (!socket || !peer_is(socket->get(), env_.uid, target.pid) || !target.vouched) return pause();

  SocketLines lines(socket->get());
  const Hello hello = handshake(socket->get(), lines, target, version_, *session_, env_.hello_wait);
  switch (hello.outcome) {
    case Hello::Outcome::linked: {
      auto fresh = std::make_shared<Link>(std::move(*socket), *Secret::make(target.token.bytes()), target.pid,
                                          hello.bound, hello.delegation, env_, session_);
      // The link now owns the socket, and the reader that took the hello's answer goes on reading
      // for it. link_ is set only once the link has started.
      fresh->start(std::move(lines));
      link_ = fresh;
      retry_after_.reset();
      refused_.reset();
      return fresh;
    }
    case Hello::Outcome::retry_later:
      retry_after_ = Clock::now() + hello.retry_after;
      return std::unexpected(bridge_unreachable());
    case Hello::Outcome::refused:
      refused_ = Secret::make(target.token.bytes());
      return std::unexpected(bridge_unreachable());
    case Hello::Outcome::failed:
      break;
  }
  return pause();
}

Outcome Client::call(std::string_view method, json::Value params, const sys::CancelToken* cancel,
                     std::shared_ptr<ProgressChannel> progress) {
  auto prepared = prepare(method, std::move(params));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto linked = link();
  if (!linked) return std::unexpected(std::move(linked.error()));
  std::shared_ptr<Link> link = std::move(*linked);
  // Both have to hold: the hello bound this connection, and the session still allows delegation.
  if (agent_method(method) && !(link->bound() && session_->delegation_allowed())) {
    return std::unexpected(error_with("no_session", "This connection has no session.", -32060));
  }
  if (link->closed().cancelled()) return std::unexpected(closed_error());

  const std::uint64_t id = link->next_id();
  std::string line = json::write(sorted(json::Object{
      {"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(*prepared)}}));
  // Params at their limit leave 1044480 - 1044224 = 256 bytes for the id, version, method and
  // punctuation around them.
  if (line.size() > kMaxLineBytes) return std::unexpected(too_large());

  auto waiter = std::make_shared<Waiter>();
  waiter->relay = std::move(progress);
  // The waiter goes in before the line is queued, so even a very quick answer finds it.
  if (!link->insert(id, waiter)) {
    BridgeError busy = error_with("busy", "too many requests in flight", -32014);
    busy.data = json::Object{{"kind", "busy"}, {"limit", static_cast<std::int64_t>(kMaxWaiters)}};
    return std::unexpected(std::move(busy));
  }
  // Made only after the insert worked, it frees the id on each way out below, a refused enqueue
  // included.
  struct Guard {
    Link& link;
    std::uint64_t id;
    ~Guard() { link.remove(id); }
  } guard{*link, id};
  if (!link->enqueue(std::move(line))) {
    return std::unexpected(stopped("The connection to Quorvel did not take the request."));
  }

  const Deadlines limits = deadlines(method, link->env());
  // The clocks start once the line is queued, so time spent linking does not count. Progress moves
  // quiet, but cap stays fixed.
  auto quiet = Clock::now() + limits.quiet;
  const auto cap = Clock::now() + limits.cap;
  // Both wakes are registered before waiter->mu is locked. The callbacks own a share of the
  // waiter, so a late wake still finds it alive.
  auto wake_on_cancel = cancel ? cancel->on_cancel([waiter] { waiter->wake(); }) : sys::CancelToken::Registration();
  auto wake_on_close = link->closed().on_cancel([waiter] { waiter->wake(); });

  bool cancel_sent = false;
  std::uint64_t seen = 0;
  std::unique_lock lock(waiter->mu);
  while (true) {
    // The answer is looked at first, so one that has arrived wins over a cancel, a close or a
    // passed deadline.
    if (waiter->outcome) return std::move(*waiter->outcome);
    if (waiter->dropped) return std::unexpected(closed_error());
    if (cancel && !cancel_sent && cancel->cancelled()) {
      cancel_sent = true;
      link->try_cancel(id);
      // min can only bring the deadline nearer: a quiet window about to end is not lengthened by
      // the grace. From here on progress no longer restarts it.
      quiet = std::min(quiet, Clock::now() + link->env().cancel_grace);
      continue;
    }
    if (waiter->progress_seen != seen) {
      seen = waiter->progress_seen;
      if (!cancel_sent) quiet = Clock::now() + limits.quiet;
      continue;
    }
    const auto deadline = std::min(quiet, cap);
    if (Clock::now() >= deadline) {
      // A cancelled call has already sent its one cancel.
      if (!cancel_sent) link->try_cancel(id);
      BridgeError late = stopped("Quorvel did not answer in time.");
      late.data = json::Object{{"kind", "engine_stopped"}, {"timeout", true}};
      return std::unexpected(std::move(late));
    }
    if (link->closed().cancelled()) return std::unexpected(closed_error());
    waiter->cv.wait_until(lock, deadline);
  }
}

std::expected<std::optional<std::string>, BridgeError> Client::window_project() {
  auto status = call("bridge.status", json::Value(), nullptr, nullptr);
  if (!status) return std::unexpected(std::move(status.error()));
  // An answer that is not an object, or a project that is not text, means no project rather than
  // an error.
  const json::Value* project = status->is_object() ? status->find("project") : nullptr;
  if (project && project->is_string()) return std::optional<std::string>(project->as_string());
  return std::optional<std::string>();
}

bool Client::delegation_listed() {
  // This links when needed, so a closed app reads as no delegation.
  auto linked = link();
  return linked && (*linked)->delegation() && session_->delegation_allowed();
}

}  // namespace qv::mcp::bridge_client

namespace qv::mcp::bridge {
namespace {

std::mutex g_client_mu;
std::shared_ptr<bridge_client::Client> g_client;

}  // namespace

std::shared_ptr<bridge_client::Client> client() {
  std::lock_guard lock(g_client_mu);
  return g_client;
}

void install(std::shared_ptr<session::Session> session) {
  std::lock_guard lock(g_client_mu);
  // A later install changes nothing, and the session passed to it is not used.
  if (!g_client) {
    g_client = std::make_shared<bridge_client::Client>(bridge_client::Env::real(), "0.1.0", std::move(session));
  }
}

}  // namespace qv::mcp::bridge
