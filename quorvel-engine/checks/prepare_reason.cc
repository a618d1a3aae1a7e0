/*
 * Maps a data preparation failure to a check's reason; a missing time column outranks the detail.
 */
#include "quorvel-engine/checks/prepare_reason.h"

namespace qv::checks {

NotVerified prepare_reason(const truncate::PrepareFailure& failure) {
  if (failure.no_time_column) return NotVerified::of(NotVerified::Kind::NoTimeColumn);
  return NotVerified::not_prepared(failure.detail);
}

}  // namespace qv::checks
