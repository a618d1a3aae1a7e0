// The progress of one tool call: (message, fraction) items that the engine
// route puts in and the call's forwarder takes out, in arrival order. Closing
// ends the forwarder once it has taken what is queued; items pushed after the
// close are dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace qv::mcp {

struct ProgressItem {
  std::string message;
  std::optional<double> fraction;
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
