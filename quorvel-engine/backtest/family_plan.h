// Family plans: the union of a slice's families, the refusal while a shot on
// that data is still running, whether the union's shot plan allows one more
// shot, and the family view that registration and stored results show.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qv-journal/chains/ideas_state.h"
#include "qv-journal/chains/shots_state.h"
#include "qv-json/value.h"
#include "qv-validate/shot_plan.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

// The shots on these families, above the latest floor kept by the ideas
// that share one of them; empty for no family.
shots::Family union_of(const shots::Shots& shots, const ideas::Ideas& ideas, const std::vector<std::string>& family_ids);

// "reply_after_s": whole seconds from now to the reply time, rounded up; 0
// once it has passed.
std::uint64_t reply_after_s(std::uint64_t reply_ns, std::uint64_t now_ns);

// -32014 busy, with reply_after_s in its data.
RpcError family_busy(std::uint64_t reply_ns, std::uint64_t now_ns);

// Why shot k cannot be planned, as the confirm and the slice cut answer it:
// tail_too_short, tail_too_fine or invalid_input, and slice_spent for a
// shot after the first that the tail cannot carry.
RpcError no_shot(NoShot why, std::uint64_t k);

// The plan of the union's next shot, or the refusal that says why none fits.
Result<ShotPlan> plan_union(const shots::Family& family, std::uint64_t tail_bars, std::uint64_t now_ns,
                            double periods_per_year);

// {"shot_next", "bar_sharpe_ann", "used_up_after", "closed"}; never fails.
json::Object family_view(const shots::Family& family, std::uint64_t tail_bars, std::uint64_t now_ns,
                         double periods_per_year);

}  // namespace qv::confirm
