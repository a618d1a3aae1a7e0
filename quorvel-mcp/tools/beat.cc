#include "quorvel-mcp/tools/beat.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace qv::mcp::tools::beat {

struct Pulse {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ProgressItem> status;
  bool status_closed = false;
  bool stopped = false;
};

namespace {

std::optional<int> two_digits(std::string_view s, int max) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return std::nullopt;
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  return v <= max ? std::optional<int>(v) : std::nullopt;
}

// Ticks at once and then every period; a status item ready at the same time
// as a tick is taken first or second at random.
void beat_every(std::chrono::milliseconds period, std::shared_ptr<Pulse> pulse,
                std::shared_ptr<ProgressChannel> progress) {
  std::string message(kRunning);
  std::minstd_rand coin(std::random_device{}());
  auto next_tick = std::chrono::steady_clock::now();
  std::unique_lock lock(pulse->mu);
  for (;;) {
    pulse->cv.wait_until(lock, next_tick, [&] { return pulse->stopped || !pulse->status.empty(); });
    if (pulse->stopped) return;
    const bool tick = std::chrono::steady_clock::now() >= next_tick;
    const bool status = !pulse->status.empty();
    if (status && !(tick && coin() % 2 == 0)) {
      ProgressItem item = std::move(pulse->status.front());
      pulse->status.pop_front();
      auto deadline = deadline_text(item.message);
      if (!deadline || message != kRunning) continue;
      message = std::move(*deadline);
    } else if (tick) {
      next_tick += period;
    } else {
      continue;
    }
    lock.unlock();
    const bool sent = progress->push(ProgressItem{message, std::nullopt});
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

std::optional<std::string> deadline_text(std::string_view text) {
  constexpr std::string_view head = "confirm running, reply by ";
  constexpr std::string_view tail = " UTC at the latest";
  if (text.size() != head.size() + 5 + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) {
    return std::nullopt;
  }
  const std::string_view clock = text.substr(head.size(), 5);
  const auto hour = two_digits(clock.substr(0, 2), 23);
  const auto minute = two_digits(clock.substr(3, 2), 59);
  if (clock[2] != ':' || !hour || !minute) return std::nullopt;
  return fmt::format("{}{:02}:{:02}{}", head, *hour, *minute, tail);
}

}  // namespace qv::mcp::tools::beat
