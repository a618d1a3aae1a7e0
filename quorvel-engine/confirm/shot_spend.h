// The shot spend: the one step of a confirm that writes. Under the shots
// chain's lock it settles lost shots, then appends the idea's spent line
// unless the idea has a shot already, its families are used up or busy, or
// an earlier shot of the families ran the same code at the same charge.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "qv-journal/chains/shots_state.h"
#include "qv-validate/shot_plan.h"
#include "quorvel-engine/confirm/confirm_params.h"
#include "quorvel-engine/confirm/ready.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

// How the shot steps through its tail, as the request chose it.
struct StepChoice {
  std::uint64_t step = 1;                // bars between the reruns of the tail
  std::chrono::nanoseconds reply_delay{0};
  StepPath path = StepPath::fresh;
};

namespace spent {
struct Existing {};  // the idea has its shot already
struct Closed {};    // the families are used up
struct Busy {
  std::uint64_t reply_ns;  // of the family's open shot
};
struct Repeat {
  std::uint64_t shot;  // the earlier shot on the same data
};
struct Spent {
  std::uint64_t shot;
  std::optional<ShotPlan> plan;
  std::uint64_t reply_ns;
};
}  // namespace spent

using SpendOutcome = std::variant<spent::Existing, spent::Closed, spent::Busy, spent::Repeat, spent::Spent>;

// Whether a spend may settle an ungraded shot: more than 300 s past its
// reply time, and not live in this process (a live shot is never reaped).
bool spend_may_settle(const shots::Shot& shot, std::uint64_t now_ns);

// A blocking job: opens both chains itself. `project` holds the ideas chain.
Result<SpendOutcome> spend_shot(const Ready& ready, const ConfirmParams& params, const std::filesystem::path& project,
                                const StepChoice& choice);

}  // namespace qv::confirm
