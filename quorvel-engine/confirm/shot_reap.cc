/*
 * Settles lost shots by giving the ledger a test for which ones are gone.
 */
#include "quorvel-engine/confirm/shot_reap.h"

#include "quorvel-engine/confirm/shot_task.h"

namespace qv::shot {

std::expected<std::uint64_t, JournalError> reap(const shots::ShotLedger& ledger, std::uint64_t now_ns) {
  return ledger.settle_gone(now_ns, [now_ns](const shots::Shot& s) {
    // Liveness is known only for this process's own shots; others are judged by time.
    if (s.spent.lease != shot_task::me()) return shots::past_grace(s, now_ns);
    return !shot_task::is_live(s.spent.idea_id);
  });
}

}  // namespace qv::shot
