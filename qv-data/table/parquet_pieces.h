// Columns filled piece by piece while a Parquet file's row groups are decoded
// side by side: numbers go straight into their rows of a column sized for the
// whole file, text pieces are added to their row group's text. A decoded
// piece goes back to Arrow's pool before the next one is decoded, so that
// the pool's memory is reused while it is still in the cache.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/table/column.h"

namespace arrow {
class Array;
class DataType;
}  // namespace arrow

namespace qv::table {

// How a column of this Arrow type is filled from pieces, or none where the
// type goes through the whole-column conversion. `no_nulls` tells whether
// the file proves the column has no missing value, which an integer column
// needs to stay integers.
enum class PieceKind { Floats, Ints, Text };
std::optional<PieceKind> piece_kind(const arrow::DataType& type, bool no_nulls);

// An empty column of the kind, with room for `rows` numbers.
Column sized_column(PieceKind kind, std::size_t rows);

// Writes a number piece into rows [at, at + length) of the column. False,
// and nothing written, where the piece does not fit: another type, rows past
// the end, or a missing value in an integer column.
bool write_number_piece(const arrow::Array& piece, Column& column, std::size_t at);

// The text of one row group, built piece by piece as the pieces decode.
struct TextParts {
  std::string bytes;
  std::vector<std::uint64_t> ends;
};

// Adds a piece of a row group of `group_rows` rows; false where the piece
// is not a string array.
bool append_text_piece(const arrow::Array& piece, std::size_t group_rows, TextParts& parts);

// The row groups' text in order as one column.
Column join_text_parts(std::vector<TextParts> groups);

}  // namespace qv::table
