// The panel's tail turned into risk inputs and graded legs: weights that
// cannot be priced on the next bar are zeroed, risk is cut to one member,
// and the l3t leg (returns hedged on every counted asset with that member's
// own slope) and the drift leg are formed; each leg answers nothing when its
// inputs do not line up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv-validate/exposure.h"
#include "qv-validate/hedge.h"

namespace qv {

struct PanelTail {
  std::vector<std::vector<double>> earned;     // per member, its part of the strategy's return
  std::vector<std::vector<double>> returns;    // per member, the asset's return
  std::vector<std::vector<double>> positions;  // per member, the strategy's position
  std::vector<std::vector<bool>> masks;        // per member, the bars on which it counts
  bool hedge_blocked = false;
};

namespace panel_gate {

// Without a mask every member counts; a member past the mask's end does not.
using HeldMask = std::optional<std::vector<bool>>;

WeightRows risk_input(const PriceView& prices, std::span<const std::string> names, const WeightRows& rows);
RiskRows member_risk(const PriceView& prices, std::span<const std::string> names, const WeightRows& rows,
                     std::uint64_t member);
// Refused unless the counted members' parts add up to `values` within 5% of
// its total absolute return.
std::optional<hedge::Tested> l3t_leg(const PanelTail& tail, const HeldMask& held, std::span<const double> values);
std::optional<hedge::Tested> drift_leg(const PanelTail& tail, const HeldMask& held);

}  // namespace panel_gate
}  // namespace qv
