/*
 * Spreads numbered parts over threads and brings their outcome back to the caller. Each side
 * thread leaves its end state, exception and raised flag in its own slot, which the caller reads
 * only after joining that thread.
 */
#include "qv-sentinel/parts.h"

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qv-sentinel/num.h"
#include "qv-sys/stack_thread.h"

namespace qv {

namespace {

// As the analysis thread's.
constexpr std::size_t kPartStack = 536870912;

}  // namespace

void run_parts(std::size_t count, bool beside, const std::function<void(std::size_t)>& part) {
  if (!beside) {
    for (std::size_t k = 0; k < count; ++k) part(k);
    return;
  }
  struct Side {
    std::optional<std::expected<sys::ThreadEnd, std::string>> end;
    std::exception_ptr error;
    bool raised = false;
    std::jthread thread;  // last: joined before the rest goes
  };
  // Sized once and never grown: the jobs hold references to the elements.
  std::vector<Side> sides(count > 1 ? count - 1 : 0);
  for (std::size_t k = 0; k < sides.size(); ++k) {
    Side& s = sides[k];
    std::function<void()> job = [&s, &part, k] {
      num::set_raised(false);
      try {
        part(k + 1);
      } catch (...) {
        s.error = std::current_exception();
      }
      s.raised = num::raised();
    };
    try {
      s.thread = std::jthread([&s, job] { s.end = sys::run_on_stack_thread("qv-review-part", kPartStack, job); });
    } catch (const std::system_error&) {
      // No thread to be had: this part runs below instead.
    }
  }
  // Held back rather than thrown at once, so that the loop below still collects the other parts.
  std::exception_ptr error;
  try {
    if (count > 0) part(0);
  } catch (...) {
    error = std::current_exception();
  }
  for (std::size_t k = 0; k < sides.size(); ++k) {
    Side& s = sides[k];
    if (s.thread.joinable()) s.thread.join();
    // Either no thread started, leaving end empty, or the stack thread reported an error; the part
    // then runs here unless an exception is already held.
    if (!s.end || !*s.end) {
      if (!error) part(k + 1);
      continue;
    }
    // The first exception in part order wins, whatever order the threads ended in.
    if (s.error && !error) error = s.error;
    if (s.raised) num::set_raised(true);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace qv
