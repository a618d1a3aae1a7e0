// The four lab checks that need more than the run's own returns, always all
// four and in this order: walk-forward, purged cross-validation, parameter
// stability, benchmark. One check's obstacle never stops the others.
#pragma once

#include <vector>

#include "qv-validate/outcome.h"

namespace qv::outcome {

std::vector<Outcome> run_lab_checks(const LabInputs& inputs);

}  // namespace qv::outcome
