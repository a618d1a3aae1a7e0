// How many journal runs were tagged with an idea: the runs whose first
// "_lab_idea_id" parameter is a text equal to the idea id.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qv-journal/journal/journal_entry.h"

namespace qv::confirm {

std::uint64_t idea_tries(const std::vector<JournalEntry>& runs, std::string_view idea_id);

}  // namespace qv::confirm
