/*
 * Writes JSON-RPC messages as lines and matches the client's answers to the requests sent from
 * here. notify, reply, refuse and request all go through send, which holds mu_ for the write;
 * state_mu_ guards the waiting requests and the client's details, and the two locks are never held
 * together. deliver has to run on another thread than the one blocked in request, or the wait
 * lasts until its limit.
 */
#include "quorvel-mcp/core/peer.h"

#include <string>
#include <utility>

#include "qv-json/writer.h"
#include "qv-sys/os.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp {

bool Peer::send(const json::Value& message) {
  // The line is built before the lock is taken, so a large message delays other senders only while
  // it is written.
  std::string line = json::write(sorted(message));
  line.push_back('\n');
  std::lock_guard lock(mu_);
  return sys::os().write_all(fd_, line).has_value();
}

bool Peer::notify(std::string_view method, json::Value params) {
  return send(json::Object{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

bool Peer::reply(const json::Value& id, json::Value result) {
  return send(json::Object{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

bool Peer::refuse(const json::Value& id, std::int64_t code, std::string_view message, const json::Value* data) {
  json::Object error{{"code", code}, {"message", message}};
  if (data) error.set("data", *data);
  return send(json::Object{{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}});
}

std::optional<json::Value> Peer::request(std::string_view method, json::Value params,
                                         std::chrono::milliseconds limit) {
  std::int64_t id;
  {
    std::lock_guard lock(state_mu_);
    id = next_id_++;
    // The entry must exist before the message goes out: deliver drops an answer whose id is not
    // waiting, and a quick client could answer at once.
    waiting_[id];
  }
  const bool sent =
      send(json::Object{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  std::unique_lock lock(state_mu_);
  if (sent) answered_.wait_for(lock, limit, [&] { return waiting_[id].answered; });
  std::optional<json::Value> result = std::move(waiting_[id].result);
  // Once the entry is gone, an answer that comes after the limit is dropped.
  waiting_.erase(id);
  return result;
}

void Peer::deliver(const json::Value& message) {
  const auto* id = message.find("id");
  if (!id || id->kind() != json::Value::Kind::int64) return;
  std::lock_guard lock(state_mu_);
  auto it = waiting_.find(id->as_int64());
  if (it == waiting_.end()) return;
  it->second.answered = true;
  // An error answer ends the wait too, but leaves the result empty.
  if (const auto* result = message.find("result"); result && !message.find("error")) it->second.result = *result;
  // All waiting requests share one condition variable, so each is woken to check its own entry.
  answered_.notify_all();
}

void Peer::set_client(ClientInfo info) {
  std::lock_guard lock(state_mu_);
  client_ = std::move(info);
}

ClientInfo Peer::client() const {
  std::lock_guard lock(state_mu_);
  return client_;
}

}  // namespace qv::mcp
