// The short view of a weights file in the python.run reply: the first 50
// columns, the first rows up to the caller's limit, and the full counts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qv-json/value.h"
#include "qv-py/run/run_error.h"

namespace qv::weights {

inline constexpr std::size_t kPreviewColumns = 50;
inline constexpr std::size_t kPreviewNameChars = 200;

struct ColumnInfo {
  std::string name;  // cut at 200 characters, then "…"
  std::string data_type;
};

struct Preview {
  std::vector<ColumnInfo> columns;
  std::vector<json::Array> rows;
  std::uint64_t column_count = 0;
  std::uint64_t row_count = 0;
};

// Reads the file `name` of the output folder. The same size bound as the
// backtest's reading applies, and every batch is validated before use.
std::expected<Preview, RunError> read_preview(int out_dir, const std::string& name, std::uint64_t preview_rows);

}  // namespace qv::weights
