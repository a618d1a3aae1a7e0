// Columns decoded straight from a Parquet file's pages while its row groups
// are decoded side by side, with no Arrow array in between: the decoders
// write numbers into their rows of a column sized for the whole file (text
// goes through parquet_text_fill.h). Whatever does not fit (another number
// of rows, a missing value in an integer column) is refused, and the caller
// reads the column through Arrow instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

}  // namespace qv::table
