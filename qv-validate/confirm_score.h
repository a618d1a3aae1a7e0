// Confirmation scoring: the legs of a finished shot's tail (the returns as
// the discovery fit takes them, a leg hedged on the tail's own benchmark
// slope, drift and panel legs) are graded against the shot's plan with a
// Sharpe ratio deflated by the expected best of the trials seen, a standard
// error robust to autocorrelation and Student's t critical values; the worst
// grade is kept. Every refusal still returns a full record with its outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qv-validate/discovery.h"
#include "qv-validate/exposure.h"
#include "qv-validate/hedge.h"
#include "qv-validate/panel_gate.h"
#include "qv-validate/shot_plan.h"

namespace qv {

using Interval = std::pair<double, double>;

struct ConfirmedSize {
  std::uint64_t tail_bars;
  double bar_sharpe_ann;
  double sharpe_ann;
  double sharpe_shrunk_ann;
  Interval sharpe_interval_90;
  bool operator==(const ConfirmedSize&) const = default;
};

struct PromisingSize {
  double confirmed_bar_sharpe_ann;
  std::uint64_t tail_bars;
  double bar_sharpe_ann;  // the plan's Promising bar
  double sharpe_ann;
  double sharpe_shrunk_ann;
  Interval sharpe_interval_90;
  bool operator==(const PromisingSize&) const = default;
};

struct NoSize {
  bool operator==(const NoSize&) const = default;
};

using Sizing = std::variant<ConfirmedSize, PromisingSize, NoSize>;

struct TailInput {
  std::optional<std::vector<double>> positions;
  std::vector<double> asset_returns;
  std::vector<bool> mask;
  std::optional<PanelTail> panel;
  panel_gate::HeldMask held;
  std::vector<double> exposure;  // at most the plan's tail bars
  HeldRisk held_risk;
  bool drift = false;
  bool crash_check = false;
};

struct ShotScore {
  Sizing sizing = NoSize{};
  bool last = false;
  bool cannot_judge = false;
  confirm::Grade grade = confirm::Grade::NotSupported;
  std::optional<double> sharpe;
  std::optional<double> se;
  std::optional<double> m;
  std::optional<double> z;
  std::optional<double> df;
  std::optional<double> tail_beta;
  std::optional<CrashFloor> crash_risk;
  std::optional<MaterialExposure> material;
  Basis basis = RawBasis{};
  std::uint64_t held_bars = 0;
  bool other_leg_binds = false;
  bool capped = false;
  bool unconfirmable_downgrade = false;
  std::uint8_t crash_seen = 2;  // 0 floor not reached, 1 reached, 2 no floor applies
  std::uint8_t outcome = 0;     // 0-11, or 255 when graded
};

namespace confirm {

ShotScore score(const ShotPlan& plan, std::uint64_t n_seen, std::span<const double> returns, const hedge::Tested& leg,
                std::uint64_t held_bars, bool allow_confirmed, bool cap);
ShotScore grade_rows(const ShotPlan& plan, std::uint64_t n_seen, const DiscoveryFit& fit, const TailInput& tail,
                     std::span<const double> returns, std::optional<std::span<const double>> benchmark,
                     bool confirmable, bool cap);
// A Promising grade's credit, kept below the Confirmed bar.
Sizing sizing_numbers(std::uint64_t tail_bars, double periods_per_year, double promising_bar, double confirmed_bar,
                      double measured_ann);

}  // namespace confirm
}  // namespace qv
