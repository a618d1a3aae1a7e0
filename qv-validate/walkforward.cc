/*
 * Builds the index lists of walk-forward windows by sliding a start offset until the test stretch
 * would pass n or a 64-bit sum overflows.
 */
#include "qv-validate/walkforward.h"

#include <numeric>

namespace qv::walkforward {
namespace {

bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

std::vector<std::size_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::size_t> out(to - from);
  std::iota(out.begin(), out.end(), from);
  return out;
}

}  // namespace

ValidateResult<std::vector<Window>> walk_forward_splits(std::uint64_t n, std::uint64_t train_size,
                                                        std::uint64_t test_size, bool expanding, bool step_given,
                                                        std::uint64_t step, std::uint64_t gap) {
  if (train_size == 0 || test_size == 0) return error::invalid("train_size and test_size must be >= 1");
  // At least 1, because test_size is not 0 here, so r grows each round and the loop ends.
  const std::uint64_t advance = step_given && step != 0 ? step : test_size;
  std::vector<Window> windows;
  for (std::uint64_t r = 0;;) {
    // Training ends before e and testing covers f up to, not including, end. With n = 10, sizes 4
    // and 2 and no gap, end is 6, 8, 10, then 12, which stops the loop.
    std::uint64_t e, f, end;
    if (!add(train_size, r, e) || !add(e, gap, f) || !add(f, test_size, end) || end > n) break;
    windows.push_back({range(expanding ? 0 : r, e), range(f, end)});
    if (!add(r, advance, r)) break;
  }
  return windows;
}

}  // namespace qv::walkforward
