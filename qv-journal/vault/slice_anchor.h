// Storing a new slice record together with its anchor, the hash of the
// record's bytes kept outside the vault, so that a changed or swapped record
// shows. The anchor is in place before the record takes its final name;
// nothing is cleaned up after a failure, and a second write for one slice id
// is refused.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/store/journal_error.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault_error.h"

namespace qv::vault {

inline constexpr const char* kRecordName = "slice.json";
inline constexpr const char* kPendingName = "slice.pending";

// Sets the record's family ids and version, writes slice.pending, then the
// anchor (64 hex digits, no line break), then renames slice.pending to
// slice.json. A harness record is padded with spaces to the length it has
// with every held-back value at its longest text, so that the file's size
// tells nothing of the tail. Every failure is -32603 internal.
std::expected<SliceRecord, VaultError> write_slice_anchor(const std::filesystem::path& slice_folder,
                                                          const std::filesystem::path& anchor_path,
                                                          SliceRecord record, std::vector<std::string> family_ids);

// The bytes a harness record is stored with: the record and its padding.
std::expected<std::string, VaultError> harness_bytes(const SliceRecord& record);

// A vault file's whole bytes; absent when it does not exist. Links are refused.
std::expected<std::optional<std::string>, JournalError> read_opt(const std::filesystem::path& path);

}  // namespace qv::vault
