// Scoring a panel run on the held-back tail: the held risk of the whole
// panel, of its S1 members and of each member, the S1 panel run and one run
// per member on the score's bars, read at the steps and the held bars. A
// fault on the way (a row shorter than the member count, a step mark outside
// the rows) ends the scoring with a text, never a crash.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-validate/exposure.h"
#include "quorvel-engine/backtest/priced.h"

namespace qv::step_runner {

struct ScoreContext {
  const Priced& priced;                  // the members' prices
  std::span<const std::string> members;  // in panel order
  std::span<const std::int64_t> bars;    // the score's bar times
  std::optional<Tz> tz;
  std::span<const Row> rows;             // one weight row per bar, as decided
  const std::vector<bool>& s1;           // per member: in the S1 portfolio
  std::span<const std::uint64_t> marks;  // per step: its weight row, counted from 1
  std::span<const std::uint64_t> step_bars;  // per step: its bar index
  std::span<const std::uint64_t> held_bars;  // the held bar indices
  std::uint64_t risk_n = 0;                   // the risk rows kept before the tail
  std::span<const std::uint64_t> risk_picks;  // the risk rows picked, counted from 1
  std::uint64_t held_n = 0;                   // how many panel returns to keep
  double commission_bps = 0;
  double borrow_bps = 0;
  double bars_per_year = 0;
  bool dead_held = false;
};

// The held risks of the S1 members together and of each member alone.
struct TailRisks {
  HeldRisk s1;
  std::vector<HeldRisk> members;
};

struct PanelScore {
  std::vector<std::vector<double>> member_step_returns;  // per member, its run's return at each step's bar
  std::vector<std::vector<double>> member_own_returns;   // per member, its own return at each held bar
  std::vector<std::vector<double>> member_weights;       // per member, its weight at each step
  std::vector<std::vector<bool>> member_valid;           // per member, held bars with a finite, positive close
  std::vector<double> s1_exposure;   // per step, the gross weight of the S1 members
  std::vector<double> step_returns;  // per step, the S1 panel run's return at its bar
  std::vector<double> first_returns;  // the S1 panel run's first held_n returns
  bool dead_held = false;             // the caller's flag, or a member run held a dead asset
};

struct TailScore {
  HeldRisk held;
  TailRisks risks;
  PanelScore score;
};

std::expected<TailScore, std::string> score_tail(const ScoreContext& context);

}  // namespace qv::step_runner
