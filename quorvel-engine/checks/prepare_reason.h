// The reason a check gives when its data could not be prepared.
#pragma once

#include "qv-data/check_data/prepare_failure.h"
#include "quorvel-engine/run/not_verified.h"

namespace qv::checks {

// "the data has no time column", or "the data could not be prepared for the
// checks" with the failure's words as detail.
NotVerified prepare_reason(const truncate::PrepareFailure& failure);

}  // namespace qv::checks
