// The data identity that ties a trial ledger to its dataset, so that the same
// data keeps its count when the file is moved, re-exported, grown at the end,
// trimmed at the start or written with other column names.
//
// Under 250 rows only the file's SHA-256 recognises the data (exact); larger
// data with a usable reference series is recognised by the rank correlation
// of its log returns (tolerant); otherwise by hashes of its leading time
// stamps and values (prefix). Pure computation: the stored reference log
// returns come in through the caller's loader.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/ledger/reference_series.h"
#include "qv-journal/store/journal_error.h"
#include "qv-json/value.h"

namespace qv::data_identity {

inline constexpr std::size_t kExactRows = 249;
inline constexpr std::size_t kMinRows = 250;
inline constexpr std::size_t kMaxRows = 1'048'576;

// A borrowed view of one loaded dataset: the file's SHA-256 text (bare or
// with "sha256:"), one time stamp per row, and named float columns.
struct DatasetView {
  std::string_view sha256;
  std::span<const std::int64_t> times;
  std::vector<Column> columns;

  std::size_t rows() const { return times.size(); }
  // The normalised SHA-256, or a malformed text, or the first column whose
  // length is not the row count.
  std::expected<std::string, JournalError> check() const;
  // The first n rows; n must not exceed the row count of a checked view.
  DatasetView head(std::size_t n) const;
};

enum class IdentityKind { exact, tolerant, prefix };

struct DataIdentity {
  IdentityKind kind = IdentityKind::exact;
  std::uint64_t rows = 0;
  std::string dataset_sha256;
  std::optional<std::string> ts_sha256;
  std::optional<std::string> prefix_sha256;
  std::optional<std::string> ref_column;
  std::optional<SeriesKind> ref_kind;
  std::optional<std::string> ref_sha256;
  // Only on a tolerant identity just made: the log returns for the ".ref" file.
  std::optional<std::vector<double>> ref_log_returns;

  static std::expected<DataIdentity, JournalError> create(const DatasetView& view);
  // The `identity` object of an open line; refuses unknown, repeated and
  // missing members with the reader's texts.
  static std::expected<DataIdentity, std::string> from_json(const json::Value& value);
  void append_json(std::string& out) const;
};

enum class Match { same_data, tolerant, none };

struct Verdict {
  Match match = Match::none;
  std::uint64_t rows = 0;  // the stored identity's
};

// The stored reference log returns of a ledger, or nothing.
using RefLoader = std::function<std::optional<std::vector<double>>()>;

std::expected<Verdict, JournalError> matches(const DataIdentity& stored, const DatasetView& view,
                                             const RefLoader& load_ref);

// The bare 64 lowercase hex digits of "sha256:<hex>" or "<hex>".
std::expected<std::string, JournalError> norm_sha(std::string_view text);

std::string ts_hash(std::span<const std::int64_t> times);
std::string prefix_hash(const DatasetView& view);
std::string ref_hash(std::string_view bytes);

// Little-endian binary64 values, NaN as 0x7FF8000000000000 and -0 as +0.
std::string reference_bytes(std::span<const double> values);
std::vector<double> values_of(std::string_view bytes);

}  // namespace qv::data_identity
