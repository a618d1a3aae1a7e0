// The calm-asset gate: a shot cannot judge a strategy on an asset that
// barely moved, or kept coming back to one level, in the visible data, since
// such an asset can break suddenly and its history shows no break.
#pragma once

#include "quorvel-engine/confirm/ready.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

// Nothing, or the refusal at the first calm symbol.
Result<void> calm_gate(const Ready& ready);

}  // namespace qv::confirm
