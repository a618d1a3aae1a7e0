/*
 * Takes a flock by repeated non-blocking attempts with growing sleeps between them. The overload
 * with a cancel token only wraps the system clock and a cancellable sleep in a PollTiming and
 * passes it on; the other overload holds the loop and touches time only through that PollTiming.
 */
#include "qv-journal/store/lock_poll.h"

#include <sys/file.h>

#include <cerrno>

#include "qv-journal/store/display.h"
#include "qv-sys/os.h"

namespace qv::ledger {

std::expected<void, JournalError> poll_lock_file(int fd, bool exclusive, Clock::time_point deadline,
                                                 const std::filesystem::path& path,
                                                 std::chrono::nanoseconds wait, const sys::CancelToken& cancel) {
  PollTiming timing{
      .now = [] { return sys::os().monotonic_clock(); },
      .sleep = [&cancel](std::chrono::nanoseconds d) { return sys::sleep_for(d, cancel) == sys::Wait::done; },
  };
  return poll_lock_file(fd, exclusive, deadline, path, wait, timing);
}

std::expected<void, JournalError> poll_lock_file(int fd, bool exclusive, Clock::time_point deadline,
                                                 const std::filesystem::path& path,
                                                 std::chrono::nanoseconds wait, const PollTiming& timing) {
  using namespace std::chrono_literals;
  // LOCK_NB makes flock fail with EWOULDBLOCK while another holder has the lock; without it the
  // call itself would block and the deadline would never be looked at.
  const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  auto busy = [&] {
    return JournalError::busy("another process held " + display::path_text(path) + " for " +
                              display::duration_text(wait));
  };
  std::chrono::nanoseconds pause = 1ms;
  for (;;) {
    if (::flock(fd, op) == 0) return {};
    // A signal cut the call short, which says nothing about the lock, so it is tried again without
    // a sleep.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(JournalError::io(errno));
    // Comes after the attempt, so a deadline already past still allows one try.
    if (timing.now() >= deadline) return std::unexpected(busy());
    if (!timing.sleep(pause)) return std::unexpected(busy());
    pause = std::min<std::chrono::nanoseconds>(pause * 2, 20ms);
  }
}

}  // namespace qv::ledger
