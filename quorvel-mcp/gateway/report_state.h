// Reports — the session's side of the report spool: the spool itself
// (resolved once, at the first need; unavailable for the whole session when
// that fails), the ids of the failure reports saved in this session, the
// consent switch as last seen, the call count and the session's start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "qv-report/spool.h"

namespace qv::mcp {

class Peer;

class Reports {
 public:
  Reports() : start_(std::chrono::steady_clock::now()) {}

  // Null when the spool is unavailable.
  const report::Spool* spool();
  // Uses this spool instead of the current user's; only before first use
  // (tests keep the real user's folders untouched this way).
  void preset(report::Spool spool);

  // Reads the consent marker and keeps it; a change from a state seen before
  // sends notifications/tools/list_changed (from a thread of its own).
  void refresh_consent(const std::shared_ptr<Peer>& peer);
  bool consent_on();

  std::uint64_t count_call() { return ++calls_; }
  std::uint64_t calls() const { return calls_; }
  std::uint64_t uptime_s() const;

  void remember(const report::Hex32& id);
  bool saved_here(const report::Hex32& id);

 private:
  enum class Consent { unknown, on, off };

  const std::chrono::steady_clock::time_point start_;
  std::once_flag resolve_once_;
  std::optional<report::Spool> spool_;
  std::mutex consent_mu_;  // the consent lock
  Consent consent_ = Consent::unknown;
  std::atomic<std::uint64_t> calls_{0};
  std::mutex saved_mu_;  // the "reports lock" of the saved ids
  std::vector<report::Hex32> saved_;
};

// Now, in milliseconds since the epoch (0 before 1970).
std::int64_t epoch_millis();

// Sends notifications/tools/list_changed from a thread of its own, so that
// neither the watch nor a tool call waits for the agent.
void notify_list_changed(const std::shared_ptr<Peer>& peer);

}  // namespace qv::mcp
