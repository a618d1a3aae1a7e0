// The project's data-hints note: which project file a run's data
// fingerprint was read from, as the backtest last recorded it. Read with a
// size cap and a strict shape, since anyone may edit it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::bench_source {

inline constexpr std::string_view kHintsPath = ".quorvel/data-hints.json";
inline constexpr std::uint64_t kHintsFileBytes = 65'536;
inline constexpr std::size_t kMaxHints = 64;
inline constexpr std::size_t kMaxHintPathBytes = 512;

struct Hint {
  std::string path;
  std::string fingerprint;
};

struct HintFile {
  std::uint32_t v = 0;
  std::vector<Hint> hints;  // oldest first
};

inline constexpr std::string_view kNoteMissing =
    "This run was saved before Quorvel kept a note of its data file. Run it again to compare it with the benchmark.";
inline constexpr std::string_view kNoteUnusable = "The note of where this run's data file is cannot be used.";

// The note, or the reason text that takes the benchmark's place.
std::expected<HintFile, std::string> read_hints(const std::string& root);

// A project-relative data file path that a later read can use: 1 to 512
// bytes, plain names only (no leading "/", no leading ".", no ".."),
// accepted by the confined-path name rules and naming a .csv or .parquet file.
bool hint_path_ok(std::string_view path);

}  // namespace qv::bench_source
