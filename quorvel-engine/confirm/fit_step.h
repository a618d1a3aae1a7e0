// The fit step: the discovery part priced at the shot's own costs and fitted
// against an equal-weight benchmark of the visible symbols, with the
// material-member portfolio of a panel or the crash figures of one asset.
#pragma once

#include <cstdint>

#include "qv-py/run/weights/read_weights.h"
#include "quorvel-engine/confirm/fits.h"
#include "quorvel-engine/confirm/ready.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

Result<Fits> fit_discovery_part(const Ready& ready, const weights::Weights& weights);

// The material bars a member of a panel needs: 250, or half the tail when
// its risk row is long enough (377 values or more) and that is fewer.
std::uint64_t material_bars_needed(std::size_t risk_values, std::uint64_t tail_bars);

}  // namespace qv::confirm
