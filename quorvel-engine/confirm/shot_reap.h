// Reaping lost shots: a spent shot whose owner is gone would stay running for
// ever, so it is graded "lease_lost". Another process's shot is gone 300 s
// after its reply time; one of this process once its guard is dropped (a
// shot live here is never reaped, whatever its reply time).
#pragma once

#include <cstdint>
#include <expected>

#include "qv-journal/chains/shot_ledger.h"
#include "qv-journal/store/journal_error.h"

namespace qv::shot {

// The number of shots settled, holding the chain's exclusive lock throughout.
std::expected<std::uint64_t, JournalError> reap(const shots::ShotLedger& ledger, std::uint64_t now_ns);

}  // namespace qv::shot
