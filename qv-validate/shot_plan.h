// Shot planning: whether confirmation shot k may be taken on a held-back tail
// of n bars, the one-sided levels of its Confirmed and Promising grades (the
// Confirmed levels of all shots on one slice add up to at most 0.05), the
// annualised Sharpe ratio each grade demands there, and whether any shot can
// follow it. Planning never fails other than by naming why no shot fits.
#pragma once

#include <cstdint>
#include <span>
#include <tuple>
#include <variant>

namespace qv {
namespace confirm {

enum class Grade : std::uint8_t { Confirmed = 0, Promising = 1, NotSupported = 2 };

}  // namespace confirm

struct ShotPlan {
  std::uint64_t shot;
  double level;
  double promising_level;
  std::uint64_t tail_bars;
  double periods_per_year;
  double bar_sharpe_ann;
  double promising_bar_sharpe_ann;
  bool last;
  bool operator==(const ShotPlan&) const = default;
};

enum class NoShot : std::uint8_t { TailTooShort = 0, TailTooFine = 1, SliceSpent = 2, InvalidInput = 3 };

namespace confirm {

std::variant<ShotPlan, NoShot> plan_shot_at(std::uint64_t k, std::span<const Grade> earlier, std::uint64_t tail_bars,
                                            double periods_per_year);
bool within_budget(std::uint64_t k, std::uint64_t tail_bars, double level, double bar_scale);
// z(1 - p): NaN outside [0, 1], plus infinity at 0, minus infinity at 1.
double normal_critical_value(double p);
// Shot k + 1 and its two levels, as if shot k were graded NotSupported.
std::tuple<std::uint64_t, double, double> next_levels_generous(std::uint64_t k, std::span<const Grade> earlier);

}  // namespace confirm
}  // namespace qv
