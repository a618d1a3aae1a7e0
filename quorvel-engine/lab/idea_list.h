// idea.list: one page of the project's registered ideas with each one's
// confirmation state. Although a read, it writes: first it grades every shot
// whose reply time is more than 300 s past "lease_lost" (so no shot hangs for
// ever), then it writes the confirm rows the ideas chain lacks for graded
// shots. Neither write's failure keeps the listing from answering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/chains/shots_state.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::ideas {

Result<> idea_list(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

// The idea that took shot number `shot` on these families, the first in
// chain order; none when no such shot is there.
std::optional<std::string> idea_of_shot(const shots::Shots& shots, const std::vector<std::string>& family_ids,
                                        std::uint64_t shot);

}  // namespace qv::ideas
