// The calendar date of a bar, as slice records and replies give the edges
// of a held-back tail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv-data/time/tz.h"

namespace qv::vault {

// YYYY-MM-DD: the first ten characters of the time's text in its zone.
std::string day(std::int64_t instant_ns, const std::optional<Tz>& tz);

}  // namespace qv::vault
