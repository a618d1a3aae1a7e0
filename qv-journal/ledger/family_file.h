// The family file of a dataset (its key followed by ".fam" in the ledger
// folder): for every symbol, its time stamps and the log returns of its
// reference series, so that later datasets can be compared with it without
// the original data. Binary, little-endian; at most 1,048,576 values in all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-journal/ledger/value_groups.h"
#include "qv-journal/store/journal_error.h"

namespace qv::same_data {

inline constexpr std::size_t kMaxValues = 1'048'576;
inline constexpr std::size_t kFamCap = 32 + 24 * kMaxValues;

// One symbol: strictly increasing time stamps and a value at each.
struct Entry {
  std::vector<std::int64_t> times;
  std::vector<double> values;
};

// (smallest first, largest last) time stamp over the non-empty entries;
// (max, min) when there is none.
std::pair<std::int64_t, std::int64_t> span_of(std::span<const Entry> entries);

std::string encode(std::span<const Entry> entries);
// The entries of valid family file bytes; nothing for anything else.
std::optional<std::vector<Entry>> decode(std::string_view bytes);

// The entries of the key's family file; nothing when it is missing, too
// large, refused or invalid; an error only when reading fails on I/O.
std::expected<std::optional<std::vector<Entry>>, JournalError> load_fam(const std::filesystem::path& folder,
                                                                         std::string_view key);
// As load_fam, an I/O failure counting as nothing.
std::optional<std::vector<Entry>> read_fam(const std::filesystem::path& folder, std::string_view key);

// The keys (64 lowercase hex digits) of the folder's files named by a key
// and the suffix, ascending; an error when the folder cannot be listed.
std::expected<std::vector<std::string>, JournalError> list_keys(const std::filesystem::path& folder,
                                                                std::string_view suffix);
// As list_keys, a folder that cannot be listed holding none.
std::vector<std::string> shas_with(const std::filesystem::path& folder, std::string_view suffix);

// One entry per symbol with a reference series, cut evenly to the limit.
std::expected<std::vector<Entry>, JournalError> family_entries(const value::Rows& rows);
// The bytes of encode(family_entries(rows)) handed to `put` in order, in
// pieces of about a mebibyte, so that neither the entries nor the file are
// ever held whole; false when the rows are refused or `put` returns false.
bool family_pieces(const value::Rows& rows, const std::function<bool(std::string_view)>& put);

}  // namespace qv::same_data
