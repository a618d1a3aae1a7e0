// Link — one live connection to the desktop app's bridge, shared by the
// client, the calls on it and its writer and reader threads.
//
// Requests wait in a table of at most 16; outgoing lines go through a queue
// of 24 that never waits (a full queue refuses a request and drops a
// cancel). When the reader stops (the app closed the connection, a read
// failed, a line was too long) or the writer fails, `closed` fires, every
// waiter's slot is closed and the session hears that its connection is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qv-json/value.h"
#include "qv-sys/cancel.h"
#include "qv-sys/fd.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/bridge/session.h"
#include "quorvel-mcp/bridge/socket_lines.h"
#include "quorvel-mcp/core/engine_error.h"
#include "quorvel-mcp/core/progress.h"

namespace qv::mcp::bridge_client {

// A failure over the bridge, in the shape of the engine child's.
using BridgeError = child::EngineError;
using Outcome = std::expected<json::Value, BridgeError>;

inline constexpr std::size_t kMaxWaiters = 16;
inline constexpr std::size_t kQueueLines = 24;
inline constexpr int kMaxRelayed = 1000;
inline constexpr std::size_t kProgressChars = 512;

// One pending request: its reply slot, its progress count and relay.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Outcome> outcome;
  bool dropped = false;           // the reader let go without an outcome
  std::uint64_t progress_seen = 0;
  int relayed = 0;
  std::shared_ptr<ProgressChannel> relay;  // may be null

  void wake();
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(sys::Fd socket, Secret token, std::uint64_t pid, bool bound, bool delegation, const Env& env,
       std::shared_ptr<SessionPort> session);
  ~Link();

  // Starts the writer and reader threads; lines the hello left unread are
  // read first.
  void start(SocketLines lines);

  bool same_app(const Target& target) const;
  bool bound() const { return bound_; }
  bool delegation() const { return delegation_; }
  const Env& env() const { return env_; }
  const sys::CancelToken& closed() const { return closed_; }

  std::uint64_t next_id() { return next_id_.fetch_add(1); }
  // False when 16 requests already wait.
  bool insert(std::uint64_t id, std::shared_ptr<Waiter> waiter);
  void remove(std::uint64_t id);
  // False when the queue is full or closed.
  bool enqueue(std::string line);
  void try_cancel(std::uint64_t id);
  // Ends the link: fires closed and shuts the socket down.
  void close();

 private:
  void write_loop();
  void read_loop(SocketLines lines);
  void on_line(std::string_view line);
  void on_progress(const json::Value& params);

  sys::Fd socket_;
  Secret token_;
  std::uint64_t pid_;
  bool bound_;
  bool delegation_;
  Env env_;
  std::shared_ptr<SessionPort> session_;
  std::atomic<std::uint64_t> next_id_{2};  // the hello was 1
  sys::CancelToken closed_;

  std::mutex table_mu_;
  std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;

  std::mutex out_mu_;
  std::condition_variable out_cv_;
  std::deque<std::string> out_;
  bool out_closed_ = false;
};

}  // namespace qv::mcp::bridge_client
