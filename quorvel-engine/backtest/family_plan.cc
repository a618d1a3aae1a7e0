/*
 * Decides whether the families that share a slice of data can take one more shot, and words the
 * refusal when they cannot. union_of gathers the shots, history_of reduces them to one list of
 * grades, and plan_union gives that list and the next shot number to plan_shot_at, passing a
 * NoShot through no_shot. family_view reuses plan_union for the next shot but runs its own series
 * of assumed misses. The current time is always an argument, so one reading can serve a whole
 * request.
 */
#include "quorvel-engine/backtest/family_plan.h"

#include <cmath>

#include "quorvel-engine/backtest/vault_refusal.h"

namespace qv::confirm {

namespace {

// These weights only rank histories against each other in history_of; they are not passed to the
// planner.
constexpr double kConfirmedWeight = 1.0 / 130;
constexpr double kOtherWeight = 0.45;
// Bounds the loop in family_view, so used_up_after never exceeds 10 even when more shots would
// fit.
constexpr std::uint64_t kViewShots = 10;

Grade mark(shots::Grade g) {
  switch (g) {
    case shots::Grade::Confirmed: return Grade::Confirmed;
    case shots::Grade::Promising: return Grade::Promising;
    case shots::Grade::NotSupported: return Grade::NotSupported;
  }
  return Grade::NotSupported;
}

// An empty history weighs 1 and each grade shrinks the product. Two grades other than Confirmed
// give 0.45 * 0.45 = 0.2025, still far more than a single Confirmed at about 0.0077.
double weight(const std::vector<Grade>& history) {
  double w = 1;
  for (Grade g : history) w *= g == Grade::Confirmed ? kConfirmedWeight : kOtherWeight;
  return w;
}

// The history the next shot is planned on: the heaviest family's, with the
// shots counted but no longer listed taken as Confirmed (the strictest).
std::vector<Grade> history_of(const shots::Family& family, std::uint64_t now_ns) {
  const std::uint64_t listed = family.shots.size();
  // The comparison keeps the unsigned subtraction from wrapping when more shots are listed than
  // counted. A count of 5 with 3 listed gives 2 missing.
  const std::uint64_t missing = family.count > listed ? family.count - listed : 0;
  auto histories = family.histories(now_ns);
  // Without usable histories, every counted shot is taken as Confirmed, not just the unlisted
  // ones.
  if (!histories) return std::vector<Grade>(family.count, Grade::Confirmed);
  std::optional<std::vector<Grade>> best;
  double best_weight = 0;
  for (const auto& grades : *histories) {
    // Each candidate gets the same missing shots in front, so they scale all the weights alike and
    // do not favour one history.
    std::vector<Grade> h(missing, Grade::Confirmed);
    for (shots::Grade g : grades) h.push_back(mark(g));
    const double w = weight(h);
    // The first candidate is taken whatever its weight, even one that has underflowed to zero. On
    // a tie the earlier one stays.
    if (!best || w > best_weight) {
      best = std::move(h);
      best_weight = w;
    }
  }
  return best ? std::move(*best) : std::vector<Grade>(missing, Grade::Confirmed);
}

RpcError spent() { return vault::refusal(code::held_back_refused, "slice_spent", "the confirm rows of this data are used up"); }

}  // namespace

RpcError no_shot(NoShot why, std::uint64_t k) {
  switch (why) {
    case NoShot::TailTooShort:
      if (k != 1) return spent();
      return vault::refusal(code::held_back_refused, "tail_too_short",
                            "this file has too few bars for a fair test: Confirm tests the last half of the file, and "
                            "that part needs at least 150 bars; use a longer history, or test the strategy on bars "
                            "that arrive later (a forward test)");
    case NoShot::TailTooFine:
      if (k != 1) return spent();
      return vault::refusal(code::held_back_refused, "tail_too_fine",
                            "The last half of this file is too short for its bar size. Confirm tests that part, and "
                            "it must cover about 5 months. This file has too few days for that. Do not add bars from "
                            "the same days. Use a file that spans about 10 months or more. Or use daily bars. Or test "
                            "the strategy on bars that arrive later (a forward test).");
    case NoShot::SliceSpent: return spent();
    case NoShot::InvalidInput:
      return vault::refusal(code::held_back_refused, "invalid_input",
                            "Quorvel could not tell how many bars this data has a year");
  }
  return spent();
}

shots::Family union_of(const shots::Shots& shots, const ideas::Ideas& ideas, const std::vector<std::string>& family_ids) {
  if (family_ids.empty()) return {};
  return shots.families(family_ids, ideas.family_floor(family_ids));
}

std::uint64_t reply_after_s(std::uint64_t reply_ns, std::uint64_t now_ns) {
  // Returning here also keeps the unsigned subtraction below from wrapping once the reply time has
  // passed.
  if (reply_ns <= now_ns) return 0;
  const std::uint64_t left = reply_ns - now_ns;
  // Adding one for a remainder rounds up without the overflow risk of adding to left first: 1.5 s
  // gives 1 + 1 = 2, and exactly 2 s stays 2.
  return left / 1'000'000'000 + (left % 1'000'000'000 != 0);
}

RpcError family_busy(std::uint64_t reply_ns, std::uint64_t now_ns) {
  RpcError e = RpcError::make(code::busy, "busy", "another confirm on this data is running; wait for its reply");
  e.data.push_back("reply_after_s", reply_after_s(reply_ns, now_ns));
  return e;
}

Result<ShotPlan> plan_union(const shots::Family& family, std::uint64_t tail_bars, std::uint64_t now_ns,
                            double periods_per_year) {
  // Tested before any planning, so a closed family is refused as spent even if the tail could
  // carry another shot.
  if (family.closed_after_numbers(now_ns)) return std::unexpected(spent());
  const std::vector<Grade> history = history_of(family, now_ns);
  // Counts from one and includes shots no longer listed: after three counted shots the next is
  // shot 4.
  const std::uint64_t k = family.count + 1;
  auto plan = plan_shot_at(k, history, tail_bars, periods_per_year);
  if (auto* why = std::get_if<NoShot>(&plan)) return std::unexpected(no_shot(*why, k));
  return std::get<ShotPlan>(plan);
}

json::Object family_view(const shots::Family& family, std::uint64_t tail_bars, std::uint64_t now_ns,
                         double periods_per_year) {
  json::Value sharpe(nullptr);
  // The value stays null when the plan is refused or its bar is not finite, since JSON has no way
  // to write infinity.
  if (auto plan = plan_union(family, tail_bars, now_ns, periods_per_year); plan && std::isfinite(plan->bar_sharpe_ann))
    sharpe = plan->bar_sharpe_ann;
  std::uint64_t used_up_after = 0;
  // Asks how far a family could go if every earlier shot missed, whatever its real history; shot 1
  // is planned on an empty one. The loop does not stop at a refusal, so the result is the highest
  // shot that fits, or 0 when none does.
  for (std::uint64_t k = 1; k <= kViewShots; ++k) {
    const std::vector<Grade> misses(k - 1, Grade::NotSupported);
    if (std::holds_alternative<ShotPlan>(plan_shot_at(k, misses, tail_bars, periods_per_year))) used_up_after = k;
  }
  return json::Object{{"shot_next", family.count + 1},
                      {"bar_sharpe_ann", std::move(sharpe)},
                      {"used_up_after", used_up_after},
                      {"closed", family.closed_after_numbers(now_ns)}};
}

}  // namespace qv::confirm
