// The warm-up of a confirm, before its step is chosen: the strategy is run
// once more over a part of the visible rows, which tells how long a shorter
// run takes and whether the run repeats there the weights of the run over
// all visible rows. A strategy entered at `on_bar` replays its warm bars, the
// visible bars but the last (`onbar_steps::WarmBars`); any other runs over a
// short prefix (`warm_steps::Prefixes`). What it measures changes nothing a
// confirm hands on: the step, the reply delay and the step path stay those
// of the discovery plan. Only a cancellation of the request fails it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv-py/run/weights/read_weights.h"
#include "quorvel-engine/backtest/placed_run.h"
#include "quorvel-engine/confirm/ready.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv {

namespace onbar_steps {
// The visible bars but the last, replayed bar by bar as an on_bar run does.
struct WarmBars {
  std::size_t bars = 0;
};
}  // namespace onbar_steps

namespace warm_steps {
// The first bars of the visible rows, at most kPrefixBars of them.
inline constexpr std::size_t kPrefixBars = 64;
struct Prefixes {
  std::size_t bars = 0;
};
}  // namespace warm_steps

namespace confirm {

using WarmPlan = std::variant<onbar_steps::WarmBars, warm_steps::Prefixes>;

// What the warm-up saw; none of it when its run failed or timed out.
struct Warm {
  std::optional<std::chrono::nanoseconds> took;
  std::optional<bool> repeats;  // its last row equals the full run's row at that bar
};

// The warm-up's kind for an entry point and a count of visible bars.
WarmPlan warm_plan(const std::string& entry, std::size_t visible_bars);

// Runs the warm-up within the time one full run is estimated to take (and a
// margin); `weights` are the full visible run's. Refuses only "cancelled".
Result<Warm> warm_up(const Ready& ready, const step_runner::PlacedSpec& spec, const weights::Weights& weights,
                     std::chrono::nanoseconds estimate, const sys::CancelToken& cancel);

}  // namespace confirm
}  // namespace qv
