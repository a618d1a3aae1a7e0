// Walk-forward windows: a training stretch followed, after a gap, by a test
// stretch, the pair moving forward by a step (rolling or expanding training).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qv-validate/error.h"

namespace qv::walkforward {

struct Window {
  std::vector<std::size_t> train;
  std::vector<std::size_t> test;
};

// Without a step (or a step of 0) the windows advance by the test size.
// Refuses a train or test size of 0.
ValidateResult<std::vector<Window>> walk_forward_splits(std::uint64_t n, std::uint64_t train_size,
                                                        std::uint64_t test_size, bool expanding, bool step_given,
                                                        std::uint64_t step, std::uint64_t gap);

}  // namespace qv::walkforward
