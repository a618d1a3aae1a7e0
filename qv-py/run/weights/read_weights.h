// The engine's reading of a worker's weights file (an Arrow IPC file) as
// numbers. The file comes from user code: its size is checked before it is
// read, its column types and row counts before any batch is decoded, and
// every batch is validated in full before it is used.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::weights {

// What every caller passes: 50,000,000 cells of 64-bit floats.
inline constexpr std::uint64_t kCellLimit = 50'000'000;

struct Weights {
  std::vector<std::string> names;           // weight columns, in file order
  std::vector<std::vector<double>> columns;  // one per name; null is NaN
  std::vector<std::int64_t> times;           // ns since 1970 UTC; empty without a time column
  std::optional<std::string> zone;           // zone of a timestamp time column
};

// The largest file accepted for a cell limit: every cell as 8 bytes plus its
// validity bit, and room for metadata and padding.
std::uint64_t max_file_bytes(std::uint64_t cell_limit);

std::expected<Weights, std::string> read_weights(const std::filesystem::path& path,
                                                 std::uint64_t cell_limit = kCellLimit);

}  // namespace qv::weights
