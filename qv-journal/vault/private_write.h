// The two small writers every vault file goes through: fresh random ids and
// files written exactly once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv-journal/store/journal_error.h"
#include "qv-journal/vault/vault_error.h"

namespace qv::vault {

// 16 bytes of the system's random source as 32 lowercase hex digits: the id
// of slices, families, ideas and run folders.
std::expected<std::string, VaultError> new_id();

// A new file (never one that exists, never through a link), mode 0600, with
// all of bytes, synced to the device before it is closed. The folder is not
// synced: the caller's next step (an anchor, a rename) decides what counts.
std::expected<void, JournalError> write_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qv::vault
