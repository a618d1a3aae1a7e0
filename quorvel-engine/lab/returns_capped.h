// A run's returns as the lab serves them: read within a size cap and
// checked against the returns hash its journal line recorded, so that a
// file changed outside Quorvel is never drawn.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "qv-journal/journal/journal.h"

namespace qv::lab {

inline constexpr std::uint64_t kReturnsFileBytes = 8'388'608;

struct CheckedReturns {
  Returns returns;
  double periods_per_year = 0;
};

// Refuses a run id that is not an id, a run not in the journal or without
// its returns file, a run without a returns hash, a file over 8 MiB, more
// than `cap` returns, and a file whose hash differs from the journal's.
std::expected<CheckedReturns, JournalError> returns_capped(const Journal& journal, const std::string& run_id,
                                                           std::uint64_t cap);

}  // namespace qv::lab
