// A text column filled while a Parquet file's row groups are decoded side by
// side: the bytes are copied once from the pages, straight into the column's
// own buffer where the footer gives every row group's text size, into a part
// for each row group joined at the end otherwise. A row group whose text
// does not fit (another number of rows or another size than the footer
// gave) is refused, and the caller reads the column through Arrow instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/table/column.h"

namespace parquet {
class ColumnReader;
}  // namespace parquet

namespace qv::table {

// Filled row group by row group, from any thread, each row group once.
class ParquetTextFill {
 public:
  // `group_start` holds each row group's first row and, last, the rows of
  // the file; `group_bytes` each row group's text size where known.
  ParquetTextFill(std::vector<std::size_t> group_start, std::optional<std::vector<std::uint64_t>> group_bytes);
  bool read_group(parquet::ColumnReader& chunk, std::size_t group);
  // Once every row group was read.
  Column finish();

 private:
  struct Part {
    std::string bytes;
    std::vector<std::uint64_t> ends;
  };
  std::vector<std::size_t> group_start_;
  bool in_place_;
  // Straight into place: each row group's first byte, and the file's bytes last.
  std::vector<std::uint64_t> byte_start_;
  std::string bytes_;
  std::vector<std::uint64_t> ends_;
  std::once_flag sized_;
  // Otherwise.
  std::vector<Part> parts_;
};

}  // namespace qv::table
