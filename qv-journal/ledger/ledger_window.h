// The window of a tolerant ledger: a ".win" file beside it that keeps a
// longer run of the dataset's reference log returns than its ".ref" file,
// extended each time a trial is recorded with data that reaches beyond it,
// so that data grown and trimmed over time keeps being recognised.
//
// File: "quorvel-window1\n", a 32-byte digest over the ledger id, the
// identity's ref_sha256 and the values, then 250 to 1,048,576 little-endian
// binary64 values (canonical NaN, no negative zero).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-journal/ledger/data_identity.h"
#include "qv-journal/store/journal_error.h"

namespace qv {

namespace window {

struct Damaged {};
// No window, a damaged one, or its values.
using Loaded = std::variant<std::monostate, Damaged, std::vector<double>>;

std::array<unsigned char, 32> digest(std::string_view ledger_id, const data_identity::DataIdentity& identity,
                                     std::string_view value_bytes);
Loaded load(const std::filesystem::path& folder, std::string_view ledger_id,
            const data_identity::DataIdentity& identity);
// The whole file for the values.
std::string file_bytes(std::string_view ledger_id, const data_identity::DataIdentity& identity,
                       std::span<const double> values);

}  // namespace window

namespace data_identity {

struct Lineup {
  double correlation = 0;
  std::int64_t lag = 0;
  std::vector<double> current;  // the view's reference log returns
};

// The best lag (correlation at least 0.99 over at least 250 paired rows) at
// which the view's reference log returns line up with stored ones.
std::expected<std::optional<Lineup>, JournalError> window_lineup(std::span<const double> stored,
                                                                 const DatasetView& view);

}  // namespace data_identity
}  // namespace qv
