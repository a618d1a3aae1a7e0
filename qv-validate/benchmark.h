// The "Beats benchmark" lab check: the run's excess over the equal-weight mix
// of the data file's symbols, tested by the Romano-Wolf bootstrap with a
// seeded stationary resampling, so that one seed gives one p-value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qv-validate/outcome.h"

namespace qv::benchmark {

outcome::Outcome run(std::span<const double> returns, std::optional<std::span<const double>> benchmark,
                     std::uint64_t seed);
outcome::NotRun not_run(std::string reason);

}  // namespace qv::benchmark
