// The names in a folder of the ledger stores, for the callers that pick
// their files by name: names that are not UTF-8 are left out.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qv-journal/store/journal_error.h"

namespace qv::ledger {

// In listing order; an error when the folder cannot be opened or listed.
std::expected<std::vector<std::string>, JournalError> folder_names(const std::filesystem::path& folder);

}  // namespace qv::ledger
