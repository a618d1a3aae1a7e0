// The heartbeat of a long confirmation call: while the call waits, a
// progress note every 30 seconds, first "confirm running", and once the
// engine has said when it answers at the latest (the first notice that
// carries a deadline), that deadline's text instead. The notes count the
// shot's reruns done against all of them as the engine last counted them,
// and carry no count before it has (a shot run by another engine process).
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "quorvel-mcp/core/progress.h"

namespace qv::mcp::tools::beat {

inline constexpr std::chrono::milliseconds kPeriod = std::chrono::seconds(30);
inline constexpr std::string_view kRunning = "confirm running";

struct Pulse;

// Where the wait hands the engine's progress notices; the heartbeat takes the
// first deadline among them. Dropping the last copy closes it.
class StatusSender {
 public:
  explicit StatusSender(std::shared_ptr<Pulse> pulse) : pulse_(std::move(pulse)) {}
  StatusSender(const StatusSender&) = delete;
  StatusSender& operator=(const StatusSender&) = delete;
  ~StatusSender();
  void push(ProgressItem item) const;

 private:
  std::shared_ptr<Pulse> pulse_;
};

// One heartbeat; dropping it stops the task at once.
class Beat {
 public:
  Beat() = default;  // no heartbeat: the call asked for no progress
  Beat(Beat&&) noexcept = default;
  Beat& operator=(Beat&&) noexcept;
  ~Beat();

  // Null without a heartbeat.
  const std::shared_ptr<StatusSender>& status() const { return status_; }

 private:
  friend Beat heartbeat(std::shared_ptr<ProgressChannel> progress, std::chrono::milliseconds period);
  void stop();

  std::shared_ptr<Pulse> pulse_;
  std::thread task_;
  std::shared_ptr<StatusSender> status_;
};

// progress: the call's progress channel, or null (no heartbeat is started).
Beat heartbeat(std::shared_ptr<ProgressChannel> progress, std::chrono::milliseconds period = kPeriod);

}  // namespace qv::mcp::tools::beat
