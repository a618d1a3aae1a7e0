// Returns: one run's per-bar returns and their index, kept as one Parquet
// file per run (a float64 column "r" and pandas metadata) in the journal's
// returns folder, so that pandas reads it with the same index.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-journal/store/journal_error.h"
#include "qv-sys/os.h"

namespace qv {

enum class TimeUnit { Second, Milli, Micro, Nano };

// "s", "ms", "us" or "ns".
std::string_view unit_text(TimeUnit unit);
// Nanoseconds in one step of the unit.
std::int64_t nanos_per(TimeUnit unit);

struct RangeIndex {
  std::int64_t start = 0;
  std::int64_t step = 1;
  friend bool operator==(const RangeIndex&, const RangeIndex&) = default;
};

struct IntIndex {
  std::vector<std::int64_t> labels;
  friend bool operator==(const IntIndex&, const IntIndex&) = default;
};

struct TimestampIndex {
  std::vector<std::int64_t> values;
  TimeUnit unit = TimeUnit::Nano;
  std::optional<std::string> tz;
  friend bool operator==(const TimestampIndex&, const TimestampIndex&) = default;
};

using ReturnsIndex = std::variant<RangeIndex, IntIndex, TimestampIndex>;

// One index label as other code compares and shows it.
struct TimeLabel {
  __int128 ns = 0;  // since the Unix epoch
  std::optional<std::string> tz;
  friend bool operator==(const TimeLabel&, const TimeLabel&) = default;
};
using Label = std::variant<std::int64_t, TimeLabel>;

// Files larger than this are not read.
inline constexpr std::size_t kReturnsFileCap = 536870912;

struct Returns {
  std::vector<double> values;
  ReturnsIndex index;

  // A range has a non-zero step and an end that fits 64 bits; other indexes
  // have one label per value.
  std::expected<void, JournalError> check() const;
  std::vector<Label> labels() const;
  // The series as its file keeps it: Parquet has no seconds, so a seconds
  // index becomes milliseconds; stamps beyond that range are refused.
  std::expected<Returns, JournalError> as_stored() const;

  // Replaces the file at path (never through a link, only a regular file).
  std::expected<void, JournalError> write_parquet(const std::filesystem::path& path,
                                                  sys::FolderSync folder_sync = sys::FolderSync::now) const;
  // A file over cap bytes is refused unread.
  static std::expected<Returns, JournalError> read_parquet(const std::filesystem::path& path,
                                                           std::size_t cap = kReturnsFileCap);

  friend bool operator==(const Returns&, const Returns&) = default;
};

namespace journal {

// The returns file of a run in the journal's returns folder. The run id must
// be an id (32 lowercase hex digits), so that a tampered journal line cannot
// name a path outside the folder.
std::expected<std::filesystem::path, JournalError> returns_file(const std::filesystem::path& returns_folder,
                                                                std::string_view run_id);

}  // namespace journal
}  // namespace qv
