// Finishing a shot: the end of its step loop becomes its GradeLine. A loop
// that ran to its end is graded on the held-back tail: the spend's weights
// over the visible bars and the steps' rows over the tail are priced on the
// visible symbols, checked against the discovery fit and graded against the
// shot's plan. Any failure on the way is "did_not_finish"; its text is not
// shown anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv-data/frame/frame.h"
#include "quorvel-engine/confirm/grade_line.h"
#include "quorvel-engine/confirm/spent_shot.h"

namespace qv::confirm {

struct FinishInput {
  const SpentShot& shot;
  const Dataset& full;                       // the idea's data, visible part and tail
  std::span<const std::int64_t> step_times;  // the bar time of each step position
  bool confirmable = false;                  // only a sealed shot may be Confirmed
};

// None for a cancelled loop.
std::optional<GradeLine> finish(const StepsEnd& end, const FinishInput& input);

// The grading of a loop that ran to its end, one weights row per step.
GradeLine grade_steps(const FinishInput& input, const std::vector<step_runner::Row>& rows);

}  // namespace qv::confirm
