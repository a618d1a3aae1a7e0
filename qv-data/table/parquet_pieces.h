// Columns decoded straight from a Parquet file's pages while its row groups
// are decoded side by side, with no Arrow array in between: the decoders
// write numbers into their rows of a column sized for the whole file, and
// text is copied once from the pages into its place. Whatever does not fit
// (another number of rows, a missing value in an integer column, text of
// another size than the footer gave) is refused, and the caller reads the
// column through Arrow instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/table/column.h"

namespace arrow {
class DataType;
}  // namespace arrow

namespace parquet {
class ColumnDescriptor;
class ColumnReader;
}  // namespace parquet

namespace qv::table {

// How a flat column of this Arrow type, stored as `leaf`, is decoded from its
// pages, or none where it goes through Arrow's conversion. `no_nulls` tells
// whether the file proves the column has no missing value, which an integer
// column needs to stay integers.
enum class PieceKind { Floats, Ints, Text };
std::optional<PieceKind> piece_kind(const arrow::DataType& type, const parquet::ColumnDescriptor& leaf, bool no_nulls);

// An empty column of the kind, with room for `rows` numbers.
Column sized_column(PieceKind kind, std::size_t rows);

// Decodes one row group's chunk of `rows` rows into rows [at, at + rows) of
// a number column of Arrow type `type`; false where it does not fit.
bool read_number_chunk(parquet::ColumnReader& chunk, const arrow::DataType& type, std::size_t rows, Column& column,
                       std::size_t at);

// A text column filled row group by row group, from any thread, one group at
// a time each: straight into place where the footer gives the size of every
// row group's text, in a part for each row group joined at the end otherwise.
class TextFill {
 public:
  // `group_start` holds each row group's first row and, last, the rows of
  // the file; `group_bytes` each row group's text size where known.
  TextFill(std::vector<std::size_t> group_start, std::optional<std::vector<std::uint64_t>> group_bytes);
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
