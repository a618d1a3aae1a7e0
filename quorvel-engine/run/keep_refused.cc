/*
 * Records a run's sandbox refusals as one tripwire entry in its journal; a failed write gives a
 * diagnostic and false, with no second attempt here.
 */
#include "quorvel-engine/run/keep_refused.h"

#include <fmt/format.h>

#include "quorvel-engine/core/diag.h"

namespace qv::checks {

bool keep_refused(const Journal& journal, const std::string& run_id, std::string_view seen, const Refused& refused) {
  auto kept = journal.record_tripwire(chain::Tripwire{run_id, std::string(seen), refused.labels, refused.tried});
  if (kept) return true;
  diag(fmt::format("the sandbox's refusals of run {} were not kept: {}", run_id, kept.error().display()));
  return false;
}

}  // namespace qv::checks
