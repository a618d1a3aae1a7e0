/*
 * Grades synthetic tails whose per-bar Sharpe ratio is fixed in advance, so that the expected
 * grade, outcome code and credited size can be worked out by hand. The helpers supply a plan at
 * 252 periods a year, a tail that is held throughout and a return series of matching length; the
 * tests then alter one part of that setup and read the outcome it leads to. Single legs go
 * straight to score, whose numbers are compared with an outside reference, while grade_rows is
 * used where the tail's own checks or the choice between legs matter.
 */
#include "qv-validate/confirm_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <cstdio>
#include <random>

#include "qv-validate/reference_oracle.h"
#include "qv-validate/stats.h"

namespace qv::confirm {
namespace {

// n returns with a per-bar Sharpe ratio of exactly `sharpe` (to rounding).
std::vector<double> with_sharpe(std::size_t n, double sharpe, std::uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  std::vector<double> x(n);
  for (auto& v : x) v = z(rng);
  const double m = stats::mean(x);
  const double sd = std::sqrt(stats::sum_sq_dev(x, m) / static_cast<double>(n - 1));
  // The draws are centred and divided by their own sample deviation (n - 1), so the shift alone
  // sets the ratio: for 0.3 the mean becomes 0.003 against a deviation of 0.01. The factor 0.01
  // cancels out of the ratio.
  for (auto& v : x) v = 0.01 * ((v - m) / sd + sharpe);
  return x;
}

// Seventeen significant digits bring a double back unchanged when parsed, so the reference works
// from the very levels and returns used here.
std::string exact(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// std::get throws when the planner answers with anything but a plan, which fails the test at once.
// The length decides more than the bar count: 629 bars give a last shot, 630 do not.
ShotPlan plan_for(std::uint64_t n) { return std::get<ShotPlan>(plan_shot_at(1, {}, n, 252)); }

// Positions, asset returns, mask and panel stay unset, so a test that turns on the drift or crash
// leg must fill them in or expect a refusal. The held list needs one entry a bar; one more than
// that is refused with outcome 0.
TailInput held_tail(std::size_t n) {
  TailInput tail;
  tail.exposure.assign(n, 1.0);
  tail.held_risk.rows.assign(n - 1, 0.01);
  tail.held_risk.held.assign(n, 0.01);
  return tail;
}

const DiscoveryFit kRaw{std::nullopt, std::nullopt, RawBasis{}, {}};

// n_seen is fixed at 0, so differences between two calls come from the tail, the returns, the fit,
// the benchmark or the two switches.
ShotScore grade(const ShotPlan& plan, const TailInput& tail, const std::vector<double>& r, bool confirmable = true,
                bool cap = false, const DiscoveryFit& fit = kRaw,
                std::optional<std::span<const double>> benchmark = std::nullopt) {
  return grade_rows(plan, 0, fit, tail, r, benchmark, confirmable, cap);
}

TEST(ConfirmScore, NumbersAgreeWithScipy) {
  const auto plan = plan_for(630);
  for (auto [sharpe, seen] : {std::pair{0.2, 0ull}, {0.06, 5ull}, {0.01, 200ull}, {-0.05, 1ull}}) {
    const auto r = with_sharpe(630, sharpe, seen + 3);
    const auto s = score(plan, seen, r, hedge::Tested{RawBasis{}, r}, 600, true, false);
    // The reply holds seven numbers: Sharpe ratio, standard error, m, z and df, then the critical
    // values of z for Confirmed and for Promising, in that order.
    const auto ref = reference::run_floats(R"({"op":"confirm_numbers","n_seen":)" + std::to_string(seen) +
                                           R"(,"held_bars":600,"level":)" + exact(plan.level) +
                                           R"(,"promising_level":)" + exact(plan.promising_level) +
                                           R"(,"leg":)" + reference::list(r) + "}");
    ASSERT_EQ(ref.size(), 7u);
    EXPECT_NEAR(*s.sharpe, ref[0], 1e-13);
    EXPECT_NEAR(*s.se, ref[1], 1e-12);
    EXPECT_NEAR(*s.m, ref[2], 1e-12);
    EXPECT_NEAR(*s.z, ref[3], 1e-9);
    EXPECT_NEAR(*s.df, ref[4], 1e-9);
    // Confirmed is tested first because a z that clears its critical value may clear the Promising
    // one too. Promising also asks for a positive Sharpe ratio, since a deflated z alone does not
    // tell the sign of the measured return.
    const Grade want = ref[3] >= ref[5] ? Grade::Confirmed : (ref[0] > 0 && ref[3] >= ref[6]) ? Grade::Promising
                                                                                              : Grade::NotSupported;
    EXPECT_EQ(s.grade, want) << sharpe;
    EXPECT_EQ(s.outcome, want == Grade::NotSupported ? 5 : 255);
  }
}

TEST(ConfirmScore, LegsThatCannotBeScored) {
  const auto plan = plan_for(630);
  const std::vector<double> two = {0.01, 0.02}, flat(40, 0.01);
  EXPECT_EQ(score(plan, 0, two, hedge::Tested{RawBasis{}, two}, 2, true, false).outcome, 4);
  EXPECT_EQ(score(plan, 0, flat, hedge::Tested{RawBasis{}, flat}, 40, true, false).outcome, 3);
  EXPECT_EQ(score(plan, 0, flat, hedge::Tested{RawBasis{}, {}}, 40, true, false).outcome, 3);
  const auto r = with_sharpe(630, 0.1);
  std::vector<double> tiny(630);
  // Scaling leaves the leg's Sharpe ratio at 0.1, so a look at the ratio alone would not tell this
  // hedge residue from a real leg; its size next to the raw returns is what differs.
  for (std::size_t t = 0; t < 630; ++t) tiny[t] = 1e-9 * r[t];
  const auto hedged = score(plan, 0, r, hedge::Tested{HedgedBasis{1.0}, tiny}, 630, true, false);
  EXPECT_EQ(hedged.outcome, 7);
  EXPECT_EQ(hedged.grade, Grade::NotSupported);
  // df stays at 29 however short or autocorrelated the leg.
  std::vector<double> sticky(50);
  // Fifty steps of 0.05 cover less than half a sine cycle, so neighbouring values are nearly equal
  // and the leg is strongly autocorrelated.
  for (std::size_t t = 0; t < 50; ++t) sticky[t] = std::sin(0.05 * t) + 0.001 * (t % 3);
  EXPECT_EQ(*score(plan, 0, sticky, hedge::Tested{RawBasis{}, sticky}, 50, true, false).df, 29);
}

TEST(ConfirmScore, CapAndUnconfirmableKeepTheGradeBelowConfirmed) {
  const auto plan = plan_for(630);
  const auto r = with_sharpe(630, 0.3);
  const auto tail = held_tail(630);
  const auto free = grade(plan, tail, r);
  EXPECT_EQ(free.grade, Grade::Confirmed);
  EXPECT_EQ(free.outcome, 255);
  ASSERT_TRUE(std::holds_alternative<ConfirmedSize>(free.sizing));
  const auto& size = std::get<ConfirmedSize>(free.sizing);
  // The measured 4.76 a year credits the bar plus 3 at most.
  EXPECT_DOUBLE_EQ(size.sharpe_ann, plan.bar_sharpe_ann + 3);
  // Repeats the credit's arithmetic. v is the variance of an annual Sharpe ratio over 630 bars,
  // about 0.40, and p = 0.25 / (0.40 + 0.25), about 0.38, is the weight left after shrinking
  // towards zero. g is the half width of a 90% interval, about 0.65. Results are rounded to steps
  // of 0.05.
  const double v = 252.0 / 629, p = 0.25 / (v + 0.25), g = 1.645 * std::sqrt(v * p);
  EXPECT_EQ(size.sharpe_shrunk_ann, std::round(p * size.sharpe_ann * 20) / 20);
  EXPECT_EQ(size.sharpe_interval_90, (Interval{std::round((p * size.sharpe_ann - g) * 20) / 20,
                                               std::round((g + p * size.sharpe_ann) * 20) / 20}));
  EXPECT_FALSE(free.capped || free.unconfirmable_downgrade || free.other_leg_binds);

  // The same tail that was just Confirmed is held down by one switch at a time, and only the flag
  // of the switch in use may be set.
  const auto capped = grade(plan, tail, r, true, true);
  EXPECT_EQ(capped.grade, Grade::Promising);
  EXPECT_TRUE(capped.capped);
  EXPECT_FALSE(capped.unconfirmable_downgrade);

  const auto unconfirmable = grade(plan, tail, r, false, false);
  EXPECT_EQ(unconfirmable.grade, Grade::Promising);
  EXPECT_TRUE(unconfirmable.unconfirmable_downgrade);
  EXPECT_FALSE(unconfirmable.capped);
  EXPECT_TRUE(std::holds_alternative<NoSize>(unconfirmable.sizing));  // shot 1 on 630 bars is not the last
}

TEST(ConfirmScore, PromisingCreditStaysBelowTheConfirmedBar) {
  const auto last = plan_for(629);
  ASSERT_TRUE(last.last);
  // 0.058 a bar is about 0.92 a year, enough for Promising but not for Confirmed with no trials
  // seen.
  const auto r = with_sharpe(629, 0.058);
  const auto s = grade(last, held_tail(629), r);
  ASSERT_EQ(s.grade, Grade::Promising) << int(s.outcome);
  EXPECT_TRUE(s.last);
  ASSERT_TRUE(std::holds_alternative<PromisingSize>(s.sizing));
  const auto& size = std::get<PromisingSize>(s.sizing);
  EXPECT_EQ(size.confirmed_bar_sharpe_ann, last.bar_sharpe_ann);
  EXPECT_EQ(size.bar_sharpe_ann, last.promising_bar_sharpe_ann);
  EXPECT_LT(size.sharpe_ann, last.bar_sharpe_ann);
  const auto high = std::get<PromisingSize>(sizing_numbers(629, 252, 1.0, 1.6, 9.0));
  EXPECT_EQ(high.sharpe_ann, 1.5);  // 1.75 would reach the Confirmed bar
  // A measured ratio under the Promising bar is credited with the bar itself: 0.9 against 1.0
  // gives 1.0.
  EXPECT_EQ(std::get<PromisingSize>(sizing_numbers(629, 252, 1.0, 1.6, 0.9)).sharpe_ann, 1.0);
}

TEST(ConfirmScore, RefusalsNameTheirOutcome) {
  const auto plan = plan_for(630);
  const auto r = with_sharpe(630, 0.3);
  auto tail = held_tail(630);
  // The returns must match the plan's 630 bars; 629 are refused before anything is graded.
  EXPECT_EQ(grade(plan, tail, std::vector<double>(r.begin(), r.end() - 1)).outcome, 0);
  auto wide = tail;
  // With 631 exposures the tail is longer than the plan, and the record comes back with its
  // defaults: no held bars and crash_seen 2.
  wide.exposure.push_back(1);
  const auto rows = grade(plan, wide, r);
  EXPECT_EQ(rows.outcome, 0);
  EXPECT_EQ(rows.held_bars, 0u);
  EXPECT_EQ(rows.crash_seen, 2);

  auto gap = r;
  gap[10] = NAN;
  const auto one = grade(plan, tail, gap);
  EXPECT_EQ(one.outcome, 1);
  // Bars 0 to 10 are all held, and the count includes the bar whose return is missing, hence 11.
  EXPECT_EQ(one.held_bars, 11u);
  auto idle = tail;
  idle.exposure[10] = 0;
  EXPECT_EQ(grade(plan, idle, gap).outcome, 255);  // an unheld bar's missing return is a flat bar

  // 29 held bars refuse, 30 grade.
  for (auto [held, outcome] : {std::pair{29, 2}, {30, 255}}) {
    auto few = tail;
    // Only the exposure is cut here, so the held-bar count follows exposure and not the held risk
    // list.
    std::fill(few.exposure.begin() + held, few.exposure.end(), 0.0);
    EXPECT_EQ(grade(plan, few, r).outcome, outcome) << held;
  }

  auto thin = tail;
  // The exposure still says 630 held bars, but the risk is carried by the first 200 alone, and
  // that shorter count is what the material record reports.
  std::fill(thin.held_risk.held.begin() + 200, thin.held_risk.held.end(), 0.0);
  const auto material = grade(plan, thin, r);
  EXPECT_EQ(material.outcome, 9);
  EXPECT_TRUE(material.cannot_judge);
  ASSERT_TRUE(material.material);
  EXPECT_EQ(material.material->second_bars, 200u);
  auto long_held = tail;
  long_held.held_risk.held.push_back(0.01);
  EXPECT_EQ(grade(plan, long_held, r).outcome, 0);

  // The fit asks for a hedge, but no benchmark is passed for the tail, so the hedged leg cannot be
  // formed.
  const DiscoveryFit hedged{std::nullopt, std::nullopt, HedgedBasis{0.5}, {}};
  EXPECT_EQ(grade(plan, tail, r, true, false, hedged).outcome, 6);

  // Drift and crash checks are requested while the tail has no positions to build them from. A leg
  // that was asked for and cannot be formed refuses the shot; it is not skipped.
  auto drift = tail;
  drift.drift = true;
  EXPECT_EQ(grade(plan, drift, r).outcome, 10);
  auto crash = tail;
  crash.crash_check = true;
  EXPECT_EQ(grade(plan, crash, r).outcome, 10);
  auto panel = tail;
  panel.panel = PanelTail{};
  panel.panel->hedge_blocked = true;
  const auto no_leg = grade(plan, panel, r);
  EXPECT_EQ(no_leg.outcome, 10);
  EXPECT_TRUE(no_leg.cannot_judge);
  EXPECT_EQ(no_leg.grade, Grade::NotSupported);
}

TEST(ConfirmScore, CrashFloorAndDodgedCrashes) {
  const auto plan = plan_for(630);
  auto r = with_sharpe(630, 0.3);
  const auto tail = held_tail(630);
  DiscoveryFit fit = kRaw;
  fit.crash_floor = CrashFloor{-3, 2, -0.05, 0.004};  // needs floor(2.52) = 2 tail values at or below -5%
  const auto unseen = grade(plan, tail, r, true, false, fit);
  EXPECT_EQ(unseen.outcome, 8);
  EXPECT_EQ(unseen.crash_seen, 0);
  EXPECT_TRUE(unseen.cannot_judge);
  EXPECT_EQ(unseen.crash_risk, fit.crash_floor);
  // Two bars at -6% are just the count the floor needs. They lower the mean by only about 0.0002,
  // so the leg is still strong enough to be graded.
  r[100] = r[200] = -0.06;
  const auto seen = grade(plan, tail, r, true, false, fit);
  EXPECT_EQ(seen.crash_seen, 1);
  EXPECT_EQ(seen.outcome, 255);

  // Flat on the one crash bar of the asset, with nothing to compare it with.
  auto dodge = tail;
  dodge.crash_check = true;
  dodge.positions.emplace(630, 1.0);
  (*dodge.positions)[300] = 0;
  dodge.asset_returns.assign(630, 0.001);
  dodge.asset_returns[300] = -0.2;
  dodge.mask.assign(630, true);
  // The two -6% bars are still in r, so the crash floor remains reached and outcome 11 comes from
  // the asset's crash that the position sat out.
  fit.asset_crash = AssetCrash{{}, -0.1, 1, 1000};
  fit.asset_crash->last20.fill(0.001);
  const auto dodged = grade(plan, dodge, r, true, false, fit);
  EXPECT_EQ(dodged.outcome, 11);
  EXPECT_TRUE(dodged.cannot_judge);
}

TEST(ConfirmScore, TheWorstLegDecides) {
  const auto plan = plan_for(630);
  const auto r = with_sharpe(630, 0.3);
  auto tail = held_tail(630);
  // The raw leg alone would be Confirmed, as the same returns and plan are in the cap test. Adding
  // a flat drift leg brings the result down to outcome 3, the code score gives a flat leg.
  tail.drift = true;
  tail.positions.emplace(630, 1.0);  // a constant position: the drift leg is flat
  tail.asset_returns = with_sharpe(630, 0.0, 9);
  tail.mask.assign(630, true);
  const auto s = grade(plan, tail, r);
  EXPECT_EQ(s.grade, Grade::NotSupported);
  EXPECT_TRUE(s.other_leg_binds);
  EXPECT_EQ(s.outcome, 3);

  // A tail benchmark forms a hedged leg unless the basis is raw.
  const auto bench = with_sharpe(630, 0.0, 4);
  // The tail's slope is measured from the tail itself, yet the reported basis stays the one of the
  // fit. With a raw basis the benchmark is ignored and no slope is reported.
  const DiscoveryFit flat{std::nullopt, std::nullopt, RawFlatBenchmarkBasis{}, {}};
  const auto with_tail = grade(plan, held_tail(630), r, true, false, flat, std::span<const double>(bench));
  EXPECT_EQ(with_tail.tail_beta, hedge::beta_of(r, bench));
  EXPECT_EQ(with_tail.basis, Basis(RawFlatBenchmarkBasis{}));
  EXPECT_FALSE(grade(plan, held_tail(630), r, true, false, kRaw, std::span<const double>(bench)).tail_beta);
}

}  // namespace
}  // namespace qv::confirm
