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
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-journal/ledger/data_identity.h"
#include "qv-journal/ledger/file_marks.h"
#include "qv-journal/store/journal_error.h"

namespace qv {

namespace window {

struct Damaged {};
// No window, a damaged one, or its values.
using Loaded = std::variant<std::monostate, Damaged, std::vector<double>>;

// The stored reference log returns a recording lines the view up with: a
// window or a ".ref" file, with a key that names exactly these values (the
// window's digest, the reference's hash).
struct Base {
  std::string key;
  std::vector<double> values;
};

std::array<unsigned char, 32> digest(std::string_view ledger_id, const data_identity::DataIdentity& identity,
                                     std::string_view value_bytes);
Loaded load(const std::filesystem::path& folder, std::string_view ledger_id,
            const data_identity::DataIdentity& identity);
// As load, the values keyed by the file's digest.
std::variant<std::monostate, Damaged, Base> load_base(const std::filesystem::path& folder, std::string_view ledger_id,
                                                      const data_identity::DataIdentity& identity);
// The whole file for the values.
std::string file_bytes(std::string_view ledger_id, const data_identity::DataIdentity& identity,
                       std::span<const double> values);

// The window after lining the view's reference log returns up with the base
// at the lag (current row i at base position i + lag); none when nothing
// would change.
std::optional<std::vector<double>> merged(std::span<const double> base, std::int64_t lag,
                                          std::span<const double> current);

// What following one dataset view has worked out, kept by a session across
// its recordings so that the same inputs are not worked out twice: the lag
// (or none) for each base it met, by the base's key; the view's reference
// log returns, once a lag gave them; the window files last made, by what
// they were made from; and the window it wrote last, with the mark of that
// file right after the write.
struct Memo {
  // A window file's bytes from a base at a lag (the view's values fixed).
  struct Made {
    std::string ledger;
    std::optional<std::string> ref_sha256;
    std::string base_key;
    std::int64_t lag = 0;
    std::shared_ptr<const std::string> bytes;
  };
  struct Written {
    std::string ledger;
    std::optional<std::string> ref_sha256;  // of the identity its digest was made with
    ledger::FileMark mark;
    std::shared_ptr<const std::string> bytes;
  };
  std::map<std::string, std::optional<std::int64_t>> lags;
  std::vector<double> current;
  // Data longer than a window moves it between its two ends: two are kept.
  std::vector<Made> made;
  std::optional<Written> written;
};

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
