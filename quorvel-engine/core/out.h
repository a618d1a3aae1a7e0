// The reply queue: every answer and notification of the engine goes through
// one unbounded first-in first-out queue to one writer thread, so lines never
// interleave and no request ever waits on output.
//
// `Out` is a cloneable sending handle; the queue closes when the last handle
// is gone, and the writer ends once the queue is closed and drained.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv-json/value.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::core {

class ReplyQueue;

class Out {
 public:
  explicit Out(std::shared_ptr<ReplyQueue> queue);
  Out(const Out& other);
  Out(Out&& other) noexcept;
  Out& operator=(const Out&) = delete;
  Out& operator=(Out&&) = delete;
  ~Out();

  // Writes the value compactly (U+2028/U+2029 escaped) and queues the line;
  // dropped silently once the queue is closed.
  void send(const json::Value& message) const;
  // {"jsonrpc":"2.0","id":..,"result":..} or {..,"error":{..}}.
  void reply(const json::Value& id, const Result<>& result) const;
  // Queues lines in their order, under one lock and with one wake-up.
  void push_all(std::vector<std::string>& lines) const;
  // Lets go of this handle before its destruction.
  void release();

 private:
  void push(std::string line) const;
  std::shared_ptr<ReplyQueue> queue_;
};

// The writer thread: writes each queued line and a newline to `fd`. On a
// write failure it says so once on standard error and drops every later line.
class ReplyWriter {
 public:
  ReplyWriter(std::shared_ptr<ReplyQueue> queue, int fd);
  ~ReplyWriter();
  // Waits for the writer to end (queue closed and drained); false on timeout.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

std::shared_ptr<ReplyQueue> make_reply_queue();

// The answer line `Out::reply` queues.
std::string reply_line(const json::Value& id, const Result<>& result);

}  // namespace qv::core
