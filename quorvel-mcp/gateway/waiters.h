// The engine child's shared tables: the requests that wait for an answer
// (under the "waiters lock") and the queue of lines for its one writer.
//
// Once the engine's output has ended the table is closed: its waiters have
// been failed and a request that comes later fails at once, so nothing waits
// on an engine that can no longer answer.
#pragma once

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
#include "qv-sys/oneshot.h"
#include "quorvel-mcp/core/engine_error.h"
#include "quorvel-mcp/core/progress.h"

namespace qv::mcp::child {

using Outcome = std::expected<json::Value, EngineError>;

struct Waiter {
  sys::Oneshot<Outcome> reply;
  std::shared_ptr<ProgressChannel> progress;  // may be null
};

class Waiters {
 public:
  // False when the table is closed.
  bool put(std::uint64_t id, Waiter waiter);
  void remove(std::uint64_t id);
  // Hands progress to the waiter of id, if it waits and has a sink.
  void progress(std::uint64_t id, ProgressItem item);
  // Fills the waiter of id (if one waits) and takes it out.
  void answer(std::uint64_t id, Outcome outcome);
  // Closes the table and fails every waiter with engine_stopped.
  void fail_all();

 private:
  std::mutex mu_;
  std::map<std::uint64_t, Waiter> table_;
  bool closed_ = false;
};

class LineQueue {
 public:
  // False once the queue is closed.
  bool push(std::string line);
  // The next line, or none once closed (queued lines are then dropped).
  std::optional<std::string> pop();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// What a request needs of a running engine.
struct Conn {
  std::shared_ptr<LineQueue> lines;
  std::shared_ptr<Waiters> waiters;
};

}  // namespace qv::mcp::child
