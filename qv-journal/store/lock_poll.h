// Taking a store's advisory lock (flock) by polling until a deadline, so
// that no store ever waits for another process without bound.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include "qv-journal/store/journal_error.h"
#include "qv-sys/cancel.h"

namespace qv::ledger {

using Clock = std::chrono::steady_clock;

// The clock and the sleep of a poll; a sleep answers false when it was
// cancelled before its time was up.
struct PollTiming {
  std::function<Clock::time_point()> now;
  std::function<bool(std::chrono::nanoseconds)> sleep;
};

// Takes a shared or exclusive flock on fd, retrying while another holder has
// it: sleeps of 1, 2, 4, ... ms, at most 20 ms, until the deadline (busy
// "another process held {path} for {wait}"). Other lock failures are
// io_error at once. A cancelled request ends the wait like the deadline.
// The descriptor is never closed here.
std::expected<void, JournalError> poll_lock_file(int fd, bool exclusive, Clock::time_point deadline,
                                                 const std::filesystem::path& path,
                                                 std::chrono::nanoseconds wait,
                                                 const sys::CancelToken& cancel = sys::CancelToken());

std::expected<void, JournalError> poll_lock_file(int fd, bool exclusive, Clock::time_point deadline,
                                                 const std::filesystem::path& path,
                                                 std::chrono::nanoseconds wait, const PollTiming& timing);

}  // namespace qv::ledger
