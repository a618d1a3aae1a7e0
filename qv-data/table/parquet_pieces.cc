/*
 * Decodes flat Parquet column chunks directly into the rows of a column that is already sized for
 * the whole file. piece_kind chooses which columns can go this way, sized_column makes the
 * destination, and read_number_chunk fills one row group's stretch of it through decode_chunk.
 * Distinct row groups write distinct ranges, so their calls can run side by side on one column
 * once it has been sized. A false result may leave part of the range already written, so the
 * column's contents must then be discarded.
 */
#include "qv-data/table/parquet_pieces.h"

#include <arrow/type.h>
#include <parquet/column_reader.h>
#include <parquet/schema.h>
#include <parquet/types.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "qv-data/table/parquet_batches.h"

namespace qv::table {
namespace {

using parquet_batches::decode_chunk;
using parquet_batches::fresh_vector;
using parquet_batches::kBatch;

// The batch's present values (`values`, which may be the front of `out`
// itself) put in their rows of `out`, NaN in the others; false where the
// levels do not count `present` values.
template <class Stored>
bool spread_floats(double* out, const Stored* values, std::size_t levels, const std::int16_t* defs, std::int16_t max_def,
                   std::size_t present) {
  // The count must match before anything is moved, because the backward walk below takes exactly
  // one value for each level at max_def.
  if (defs && static_cast<std::size_t>(std::count(defs, defs + levels, max_def)) != present) return false;
  // With nothing missing, doubles already lie in their rows and only narrower stored values need
  // widening.
  if (present == levels) {
    if constexpr (!std::is_same_v<Stored, double>)
      for (std::size_t i = 0; i < levels; ++i) out[i] = static_cast<double>(values[i]);
    return true;
  }
  // Backwards, so that a value of the double column read in place is moved
  // before its slot is overwritten.
  std::size_t v = present;
  // With levels 1, 0, 1 and values a, b at the front, row 2 takes b, row 1 becomes NaN and row 0
  // takes a. Going forwards, the NaN for row 1 would destroy b before it was moved.
  for (std::size_t i = levels; i-- > 0;)
    out[i] = defs[i] == max_def ? static_cast<double>(values[--v]) : std::nan("");
  return true;
}

template <class DType>
bool read_floats(parquet::ColumnReader& chunk, std::size_t rows, double* out) {
  using Stored = typename DType::c_type;
  const std::int16_t max_def = chunk.descr()->max_definition_level();
  // Doubles are decoded into the output itself and spread in place. The batch size is capped by
  // the rows left, so the last batch stays inside the chunk's range.
  if constexpr (std::is_same_v<Stored, double>) {
    return decode_chunk<DType>(
        chunk, rows, [&](std::size_t done) { return out + done; },
        [&](std::size_t done, std::size_t levels, const std::int16_t* defs, std::size_t present) {
          return spread_floats(out + done, out + done, levels, defs, max_def, present);
        });
  } else {
    // One batch-sized buffer serves the whole chunk, since each batch is placed before the next is
    // decoded.
    std::vector<Stored> stored(kBatch);
    return decode_chunk<DType>(
        chunk, rows, [&](std::size_t) { return stored.data(); },
        [&](std::size_t done, std::size_t levels, const std::int16_t* defs, std::size_t present) {
          return spread_floats(out + done, stored.data(), levels, defs, max_def, present);
        });
  }
}

// Integers as Arrow gives them: the stored value converted to the column's
// own type first (so a UINT32 column stored as INT32 reads unsigned).
template <class DType, class ArrowC>
bool read_ints(parquet::ColumnReader& chunk, std::size_t rows, std::int64_t* out) {
  using Stored = typename DType::c_type;
  const std::int16_t max_def = chunk.descr()->max_definition_level();
  // An integer row has no way to show a missing value, so a single level below max_def refuses the
  // batch.
  auto no_missing = [&](const std::int16_t* defs, std::size_t levels, std::size_t present) {
    return present == levels && (!defs || std::all_of(defs, defs + levels, [&](std::int16_t d) { return d == max_def; }));
  };
  // Only when stored and logical types are both 64-bit signed can the values be decoded in place
  // with no conversion.
  if constexpr (std::is_same_v<Stored, std::int64_t> && std::is_same_v<ArrowC, std::int64_t>) {
    return decode_chunk<DType>(
        chunk, rows, [&](std::size_t done) { return out + done; },
        [&](std::size_t, std::size_t levels, const std::int16_t* defs, std::size_t present) {
          return no_missing(defs, levels, present);
        });
  } else {
    std::vector<Stored> stored(kBatch);
    return decode_chunk<DType>(
        chunk, rows, [&](std::size_t) { return stored.data(); },
        [&](std::size_t done, std::size_t levels, const std::int16_t* defs, std::size_t present) {
          if (!no_missing(defs, levels, present)) return false;
          // The inner cast decides the meaning of the bits: a stored -1 in a UINT32 column becomes
          // 4,294,967,295 and only then widens to 64 bits.
          for (std::size_t i = 0; i < levels; ++i)
            out[done + i] = static_cast<std::int64_t>(static_cast<ArrowC>(stored[i]));
          return true;
        });
  }
}

}  // namespace

std::optional<PieceKind> piece_kind(const arrow::DataType& type, const parquet::ColumnDescriptor& leaf, bool no_nulls) {
  using T = arrow::Type;
  using P = parquet::Type;
  // A repeated leaf can hold several values for one row, which would break the match of one level
  // to one row.
  if (leaf.max_repetition_level() != 0) return std::nullopt;
  const auto stored = leaf.physical_type();
  switch (type.id()) {
    case T::FLOAT:
      // The stored type must be the one read_number_chunk picks its reader for; otherwise
      // decode_chunk would refuse the chunk.
      if (stored == P::FLOAT) return PieceKind::Floats;
      return std::nullopt;
    case T::DOUBLE:
      if (stored == P::DOUBLE) return PieceKind::Floats;
      return std::nullopt;
    case T::INT8:
    case T::INT16:
    case T::INT32:
    case T::UINT8:
    case T::UINT16:
    case T::UINT32:
      // With a missing value anywhere the whole column is floats.
      if (no_nulls && stored == P::INT32) return PieceKind::Ints;
      return std::nullopt;
    case T::INT64:
      if (no_nulls && stored == P::INT64) return PieceKind::Ints;
      return std::nullopt;
    case T::STRING:
    case T::LARGE_STRING:
      if (stored == P::BYTE_ARRAY) return PieceKind::Text;
      return std::nullopt;
    // Types not listed, UINT64, dates and booleans among them, take the Arrow path.
    default: return std::nullopt;
  }
}

Column sized_column(PieceKind kind, std::size_t rows) {
  switch (kind) {
    case PieceKind::Floats: return Column::Float{fresh_vector<double>(rows)};
    case PieceKind::Ints: return Column::Int{fresh_vector<std::int64_t>(rows)};
    case PieceKind::Text: break;
  }
  // Text starts empty whatever the row count, as its size in bytes is not known from the rows.
  return Column::Text{};
}

bool read_number_chunk(parquet::ColumnReader& chunk, const arrow::DataType& type, std::size_t rows, Column& column,
                       std::size_t at) {
  using T = arrow::Type;
  if (auto* f = std::get_if<Column::Float>(&column.data())) {
    // Testing at first keeps the subtraction from wrapping below zero. With 10 rows and at = 8, a
    // chunk of 3 is refused because only 2 rows remain.
    if (at > f->values.size() || rows > f->values.size() - at) return false;
    double* out = f->values.data() + at;
    switch (type.id()) {
      case T::FLOAT: return read_floats<parquet::FloatType>(chunk, rows, out);
      case T::DOUBLE: return read_floats<parquet::DoubleType>(chunk, rows, out);
      default: return false;
    }
  }
  if (auto* ints = std::get_if<Column::Int>(&column.data())) {
    if (at > ints->values.size() || rows > ints->values.size() - at) return false;
    std::int64_t* out = ints->values.data() + at;
    using I32 = parquet::Int32Type;
    // Parquet stores the integer types of up to 32 bits as INT32, so one reader type serves them
    // and the second argument restores the width and sign.
    switch (type.id()) {
      case T::INT8: return read_ints<I32, std::int8_t>(chunk, rows, out);
      case T::INT16: return read_ints<I32, std::int16_t>(chunk, rows, out);
      case T::INT32: return read_ints<I32, std::int32_t>(chunk, rows, out);
      case T::UINT8: return read_ints<I32, std::uint8_t>(chunk, rows, out);
      case T::UINT16: return read_ints<I32, std::uint16_t>(chunk, rows, out);
      case T::UINT32: return read_ints<I32, std::uint32_t>(chunk, rows, out);
      case T::INT64: return read_ints<parquet::Int64Type, std::int64_t>(chunk, rows, out);
      default: return false;
    }
  }
  return false;
}

}  // namespace qv::table
