// The reason a failed check run gives: a failure of the strategy itself is
// told apart from a failure of the run's machinery.
#pragma once

#include "qv-py/run/run_error.h"
#include "quorvel-engine/run/not_verified.h"

namespace qv::checks {

NotVerified run_failure(const RunError& error);

}  // namespace qv::checks
