#include "quorvel-engine/backtest/grid_run.h"

#include <fmt/format.h>

namespace qv::backtest {

namespace {
constexpr std::uint64_t kWarmAbove = 20;
}

GridRun::GridRun(std::uint64_t rows, bool held, std::chrono::steady_clock::time_point start)
    : start_(start),
      rows_(rows),
      reason_(!held ? "not_held" : rows <= kWarmAbove ? "n_small" : "none") {}

std::string GridRun::finish() {
  auto elapsed = std::chrono::steady_clock::now() - start_;
  double wall_s = elapsed.count() < 0 ? 0.0 : std::chrono::duration<double>(elapsed).count();
  return fmt::format("quorvel-engine: grid_call {} rows={} warm_rows={} cold_rows={} fallbacks={} reason={} wall_s={:.3f}",
                     warm_rows_ > 0 ? "mode=warm" : "mode=cold", rows_, warm_rows_, cold_rows_, fallbacks_, reason_,
                     wall_s);
}

}  // namespace qv::backtest
