#include "qv-sys/pages_ahead.h"

#include <algorithm>
#include <cstdint>

#include "qv-sys/prefault.h"

namespace qv::sys {
namespace {

// The thread maps this much at a time (one huge page), then looks again at
// where the filler is; steps begin and end on its boundaries in memory.
constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20;

}  // namespace

PagesAhead::PagesAhead(const void* data, std::size_t bytes, std::size_t window)
    : data_(static_cast<const char*>(data)), bytes_(bytes), window_(window), thread_([this] { run(); }) {}

PagesAhead::~PagesAhead() {
  {
    std::lock_guard hold(lock_);
    stop_ = true;
  }
  moved_.notify_one();
}

void PagesAhead::written(std::size_t bytes) {
  {
    std::lock_guard hold(lock_);
    written_ = bytes;
  }
  moved_.notify_one();
}

std::size_t PagesAhead::reach() const {
  std::size_t wanted = written_ + window_;
  if (wanted >= bytes_) return bytes_;
  const auto start = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t end = (start + wanted) / kStep * kStep;
  return end > start ? end - start : 0;
}

void PagesAhead::run() {
  const auto start = reinterpret_cast<std::uintptr_t>(data_);
  for (std::size_t done = 0; done < bytes_;) {
    std::size_t limit;
    {
      std::unique_lock hold(lock_);
      moved_.wait(hold, [&] { return stop_ || reach() > done; });
      if (stop_) return;
      limit = reach();
    }
    const std::size_t step_end = ((start + done) / kStep + 1) * kStep - start;
    const std::size_t end = std::min(limit, step_end);
    prefault(data_ + done, end - done);
    done = end;
  }
}

}  // namespace qv::sys
