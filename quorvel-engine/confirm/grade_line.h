// GradeLine: what a shot's run ends with: its graded result, or the word of
// why it has none ("overrun", "did_not_finish", "cancelled"); and the record
// the shots chain grades the shot with.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv-journal/chains/shot_ledger.h"
#include "quorvel-engine/backtest/tail_rows.h"

namespace qv::confirm {

struct GradedResult {
  shots::Grade grade = shots::Grade::NotSupported;
  std::optional<json::Object> numbers;
  shots::tested::Raw raw;
  std::optional<std::string> reason;  // tail_risk_untested or dead_asset_held
  bool closes = false;                // numbers shown on the plan's last shot
};

struct GradeLine {
  std::variant<GradedResult, std::string> value;

  static GradeLine failed(std::string word) { return GradeLine{std::move(word)}; }
  const std::string* failure() const { return std::get_if<std::string>(&value); }
  // A failure word is "Not supported" with the word as its reason.
  shots::Graded record(const shots::Seal& seal) const;
};

// How the step loop of a shot ended: a weights row per step, or why not.
namespace steps {
struct Overrun {};
struct DidNotFinish {};
struct Cancelled {};
}  // namespace steps
using StepsEnd = std::variant<std::vector<step_runner::Row>, steps::Overrun, steps::DidNotFinish, steps::Cancelled>;

}  // namespace qv::confirm
