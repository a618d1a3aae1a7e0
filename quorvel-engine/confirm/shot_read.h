// One read of an idea's confirm shot for the confirm answers: refused,
// settled (graded, and its result visible now), or still pending. A pending
// shot that is neither visible nor live here is first offered to reaping,
// and the confirm rows the ideas chain lacks are written back.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "quorvel-engine/confirm/shot_views.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::shot {

struct Settled {};
struct Pending {
  confirm::ShotView view;
  bool stalled = false;  // its run is gone and reaping it failed
};
using ShotRead = std::variant<Settled, Pending>;

inline constexpr std::uint64_t kGraceNs = 300'000'000'000ULL;

Result<ShotRead> read_shot(const std::string& root, const std::string& idea_id);

}  // namespace qv::shot
