// Per-user stores keep owner-only folders (0700) and files (0600), and
// refuse a file that another user owns or that others may write: such a file
// could have been planted or edited behind the user's back.
#pragma once

#include <expected>
#include <filesystem>

#include "qv-journal/store/journal_error.h"

namespace qv::ledger {

inline constexpr unsigned kPrivateFolder = 0700;

// Nothing when the path is missing or a file of the user's own that only
// the user may write; unsafe otherwise. Links are not followed.
std::expected<void, JournalError> refuse_foreign(const std::filesystem::path& path);
// The same test on an open descriptor.
std::expected<void, JournalError> refuse_foreign(int fd, const std::filesystem::path& path);

// Makes the folder and its missing parents owner-only, each new one synced
// into its parent; an existing folder is left as it is.
std::expected<void, JournalError> make_private_folders(const std::filesystem::path& folder);

}  // namespace qv::ledger
