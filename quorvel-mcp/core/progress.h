// The progress of one tool call: the engine's progress notices (message,
// fraction, count, deadline) that the engine route puts in and the call's
// forwarder takes out, in arrival order. Closing ends the forwarder once it
// has taken what is queued; items pushed after the close are dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "qv-replies/progress_notice.h"

namespace qv::mcp {

using ProgressCount = replies::ProgressCount;
using ProgressItem = replies::ProgressNotice;

// The value a client can draw, for each item of one call in turn: in the
// units of the first count the call sent (the notice of a count sends its
// done units; notices between counts move on by ever smaller steps below
// the next unit, so the value always grows), with that count's total. A
// count with a total of 0 or more done than its total is drawn as none.
class ProgressScale {
 public:
  struct Point {
    double progress = 0;
    std::optional<std::uint64_t> total;
  };
  Point next(const std::optional<ProgressCount>& count);

 private:
  std::uint64_t done_ = 0;
  std::uint64_t since_ = 0;  // notices since done_ last moved
  std::optional<std::uint64_t> total_;
};

class ProgressChannel {
 public:
  // False once the channel is closed: the item is dropped.
  bool push(ProgressItem item);
  void close();
  // The next item, or none once the channel is closed and empty.
  std::optional<ProgressItem> pop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ProgressItem> items_;
  bool closed_ = false;
};

}  // namespace qv::mcp
