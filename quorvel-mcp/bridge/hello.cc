/*
 * Performs the opening exchange on a connected socket: handshake sends one JSON-RPC line with the
 * bridge token and, if the session has one, a session token, then answer_of turns the reply into a
 * Hello. An offered session token always gets one closing call on the SessionPort: hello_answered
 * when the link is made, connection_lost otherwise.
 */
#include "quorvel-mcp/bridge/hello.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-sys/os.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp::bridge_client {
namespace {

constexpr std::int64_t kRefused = -32040;
constexpr std::int64_t kRetryLater = -32041;
constexpr std::int64_t kDefaultRetryMs = 30000;

// Splits the wait for timeval: 1500 ms becomes 1 s and 500,000 µs. A wait of zero removes the
// limit.
void send_timeout(int socket, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool is_int(const json::Value* v, std::int64_t n) {
  return v && v->kind() == json::Value::Kind::int64 && v->as_int64() == n;
}

bool is_true(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }

Hello answer_of(const json::Value& reply, bool offered, SessionPort& session) {
  Hello failed;
  // The id must be the 1 that handshake sent, or the reply counts as failed.
  if (!reply.is_object() || !is_int(reply.find("id"), 1)) return failed;
  const json::Value* result = reply.find("result");
  if (const json::Value* error = reply.find("error")) {
    // JSON-RPC allows either a result or an error, so a reply with both is failed.
    if (result) return failed;
    const json::Value* code = error->is_object() ? error->find("code") : nullptr;
    if (is_int(code, kRefused)) return Hello{Hello::Outcome::refused};
    if (is_int(code, kRetryLater)) {
      std::int64_t ms = kDefaultRetryMs;
      const json::Value* data = error->find("data");
      const json::Value* retry = data && data->is_object() ? data->find("retry_ms") : nullptr;
      if (retry && retry->kind() == json::Value::Kind::int64 && retry->as_int64() >= 0) {
        // Keeps the pause between 1 ms and a minute: 0 becomes 1 and 90000 becomes 60000. A
        // missing or negative value leaves the default of 30000.
        ms = std::clamp<std::int64_t>(retry->as_int64(), 1, 60000);
      } else if (retry && retry->kind() == json::Value::Kind::uint64) {
        ms = 60000;
      }
      return Hello{Hello::Outcome::retry_later, false, false, std::chrono::milliseconds(ms)};
    }
    return failed;
  }
  if (!result || !result->is_object() || !is_int(result->find("protocol"), 1)) return failed;
  if (is_true(result->find("bound"))) {
    // The app cannot bind a session whose token it was never offered.
    if (!offered) return failed;
    session.hello_answered(true);
    return Hello{Hello::Outcome::linked, true, is_true(result->find("delegation"))};
  }
  // Linked without being bound: a session that offered its token must hear that it was not taken
  // up.
  if (offered) session.hello_answered(false);
  return Hello{Hello::Outcome::linked, false, false};
}

}  // namespace

Hello handshake(int socket, SocketLines& lines, const Target& target, std::string_view version, SessionPort& session,
                std::chrono::milliseconds hello_wait) {
  json::Object params{
      {"client", json::Object{{"name", "quorvel-mcp"}, {"version", std::string(version)}}},
      {"protocol", 1},
      {"token", std::string(target.token.bytes())},
  };
  bool offered = false;
  // Only a string token counts as offered, and that flag later decides which replies are believed
  // and whether the session is told.
  if (auto extra = session.hello_params()) {
    if (const json::Value* token = extra->find("session_token"); token && token->is_string()) {
      params.set("session_token", *token);
      offered = true;
    }
  }
  json::Value request =
      json::Object{{"id", 1}, {"jsonrpc", "2.0"}, {"method", "bridge.hello"}, {"params", std::move(params)}};
  std::string line = json::write(sorted(std::move(request)));
  // The newline ends the message, as the reply is read by lines too.
  line.push_back('\n');

  Hello hello;
  send_timeout(socket, hello_wait);
  const bool sent = static_cast<bool>(sys::os().write_all(socket, line));
  // Lifts the send limit again, so it does not apply to later writes on this socket.
  send_timeout(socket, std::chrono::milliseconds(0));
  // The line carried both tokens.
  std::fill(line.begin(), line.end(), '\0');
  if (sent) {
    // The reply has its own full hello_wait, counted from the end of the send.
    if (auto reply_line = lines.next(std::chrono::steady_clock::now() + hello_wait)) {
      if (auto reply = json::read(*reply_line)) hello = answer_of(*reply, offered, session);
    }
  }
  // Also covers a failed send, a timeout and an unreadable reply, since hello then keeps its
  // initial outcome.
  if (hello.outcome != Hello::Outcome::linked && offered) session.connection_lost();
  return hello;
}

}  // namespace qv::mcp::bridge_client
