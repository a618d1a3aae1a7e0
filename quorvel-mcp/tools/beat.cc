#include "quorvel-mcp/tools/beat.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace qv::mcp::tools::beat {

struct Pulse {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ProgressItem> status;
  bool status_closed = false;
  bool stopped = false;
};

namespace {

// Seconds from now on the wall clock until a Unix time; none once it has passed.
std::uint64_t seconds_until(std::uint64_t unix_s) {
  const auto now = std::chrono::system_clock::now();
  const auto at = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(unix_s)));
  if (at <= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(at - now).count());
}

// Ticks at once and then every period; a status item ready at the same time
// as a tick is taken first or second at random. Once the deadline is known,
// every note counts the call's seconds against the seconds until it.
void beat_every(std::chrono::milliseconds period, std::shared_ptr<Pulse> pulse,
                std::shared_ptr<ProgressChannel> progress) {
  std::string message(kRunning);
  std::minstd_rand coin(std::random_device{}());
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  };
  std::optional<std::uint64_t> total;
  auto next_tick = start;
  std::unique_lock lock(pulse->mu);
  for (;;) {
    pulse->cv.wait_until(lock, next_tick, [&] { return pulse->stopped || !pulse->status.empty(); });
    if (pulse->stopped) return;
    const bool tick = std::chrono::steady_clock::now() >= next_tick;
    const bool status = !pulse->status.empty();
    if (status && !(tick && coin() % 2 == 0)) {
      ProgressItem item = std::move(pulse->status.front());
      pulse->status.pop_front();
      if (!item.reply_by_unix_s || message != kRunning) continue;
      message = replies::deadline_text(*item.reply_by_unix_s);
      total = std::max<std::uint64_t>(elapsed() + seconds_until(*item.reply_by_unix_s), 1);
    } else if (tick) {
      next_tick += period;
    } else {
      continue;
    }
    lock.unlock();
    std::optional<ProgressCount> count;
    if (total) count = ProgressCount{std::min(elapsed(), *total), *total};
    const bool sent = progress->push(ProgressItem{message, std::nullopt, count});
    lock.lock();
    if (!sent) return;
  }
}

}  // namespace

StatusSender::~StatusSender() {
  std::lock_guard lock(pulse_->mu);
  pulse_->status_closed = true;
}

void StatusSender::push(ProgressItem item) const {
  {
    std::lock_guard lock(pulse_->mu);
    if (pulse_->status_closed) return;
    pulse_->status.push_back(std::move(item));
  }
  pulse_->cv.notify_all();
}

Beat& Beat::operator=(Beat&& other) noexcept {
  if (this != &other) {
    stop();
    pulse_ = std::move(other.pulse_);
    task_ = std::move(other.task_);
    status_ = std::move(other.status_);
  }
  return *this;
}

Beat::~Beat() { stop(); }

void Beat::stop() {
  status_.reset();
  if (!pulse_) return;
  {
    std::lock_guard lock(pulse_->mu);
    pulse_->stopped = true;
  }
  pulse_->cv.notify_all();
  if (task_.joinable()) task_.join();
  pulse_.reset();
}

Beat heartbeat(std::shared_ptr<ProgressChannel> progress, std::chrono::milliseconds period) {
  Beat beat;
  if (!progress) return beat;
  beat.pulse_ = std::make_shared<Pulse>();
  beat.status_ = std::make_shared<StatusSender>(beat.pulse_);
  beat.task_ = std::thread(beat_every, period, beat.pulse_, std::move(progress));
  return beat;
}

}  // namespace qv::mcp::tools::beat
