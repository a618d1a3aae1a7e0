// The hash seeds of a check's replay and full runs, drawn ahead: once a
// check is done the next one's seeds are drawn and their zygotes started
// while the engine waits for it, so that even its first runs fork warm. A
// check that finds none kept draws its seeds at its start and has all their
// zygotes started side by side, not each at its run, one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "qv-py/run/warm/warm_pool.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/run/not_verified.h"

namespace qv::checks::determinism {

// k distinct seeds: the first k kept ahead in `warm` (none: drawn now).
std::expected<std::vector<std::uint32_t>, NotVerified> take_hash_seeds(warm::WarmPool* warm, std::size_t k);

// Unless the warm pool keeps them already, draws the seeds of one check
// (its replay's and `full_runs` more), keeps them and starts their zygotes
// in a job of the blocking pool; the caller does not wait for them. Not
// where the worker budget runs one worker at a time.
void seeds_ahead(core::Engine& engine, std::size_t full_runs);

}  // namespace qv::checks::determinism
