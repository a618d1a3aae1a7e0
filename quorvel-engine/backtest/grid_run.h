// GridRun — the bookkeeping of one backtest.run over its parameter sets and
// the summary line it leaves on standard error. Warm workers do not exist
// here and plain runs count no rows, so the
// counters stay 0 until placed runs exist.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::backtest {

class GridRun {
 public:
  GridRun(std::uint64_t rows, bool held, std::chrono::steady_clock::time_point start);

  // "quorvel-engine: grid_call mode=cold rows=3 warm_rows=0 cold_rows=0
  // fallbacks=0 reason=not_held wall_s=0.123"
  std::string finish();

 private:
  std::chrono::steady_clock::time_point start_;
  std::uint64_t rows_;
  std::uint64_t warm_rows_ = 0, cold_rows_ = 0, fallbacks_ = 0;
  const char* reason_;
};

}  // namespace qv::backtest
