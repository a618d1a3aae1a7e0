#include "qv-data/table/parquet_pieces.h"

#include <arrow/type.h>
#include <parquet/column_reader.h>
#include <parquet/schema.h>
#include <parquet/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "qv-sys/huge_pages.h"

namespace qv::table {
namespace {

// Rows decoded at a time: the batch's levels and values stay in the cache
// while they are placed, and their buffers are small enough that the heap
// reuses them rather than mapping and unmapping them for every task.
constexpr std::size_t kBatch = 4 * 1024;

// A vector of n entries about to be overwritten, its fresh memory faulted in
// large pages.
template <class T>
std::vector<T> fresh_vector(std::size_t n) {
  std::vector<T> v;
  v.reserve(n);
  sys::advise_huge_pages(v.data(), n * sizeof(T));
  v.resize(n);
  return v;
}

// Decodes the chunk's `rows` rows batch by batch. `into(done)` is where the
// present values of the batch from row `done` go, with room for kBatch;
// `place(done, levels, defs, present)` puts them in their rows, `defs` being
// null where the column allows no missing value. False where the chunk holds
// another number of rows or `place` refuses a batch.
template <class DType, class Into, class Place>
bool decode_chunk(parquet::ColumnReader& chunk, std::size_t rows, Into&& into, Place&& place) {
  if (chunk.type() != DType::type_num) return false;
  auto& reader = static_cast<parquet::TypedColumnReader<DType>&>(chunk);
  const bool nullable = chunk.descr()->max_definition_level() > 0;
  std::vector<std::int16_t> defs(nullable ? kBatch : 0);
  std::size_t done = 0;
  while (done < rows) {
    const auto want = static_cast<std::int64_t>(std::min(kBatch, rows - done));
    std::int64_t present = 0;
    const std::int64_t levels = reader.ReadBatch(want, nullable ? defs.data() : nullptr, nullptr, into(done), &present);
    if (levels <= 0 || levels > want || present > levels || (!nullable && present != levels)) return false;
    if (!place(done, static_cast<std::size_t>(levels), nullable ? defs.data() : nullptr, static_cast<std::size_t>(present)))
      return false;
    done += static_cast<std::size_t>(levels);
  }
  return !reader.HasNext();
}

// The batch's present values (`values`, which may be the front of `out`
// itself) put in their rows of `out`, NaN in the others; false where the
// levels do not count `present` values.
template <class Stored>
bool spread_floats(double* out, const Stored* values, std::size_t levels, const std::int16_t* defs, std::int16_t max_def,
                   std::size_t present) {
  if (defs && static_cast<std::size_t>(std::count(defs, defs + levels, max_def)) != present) return false;
  if (present == levels) {
    if constexpr (!std::is_same_v<Stored, double>)
      for (std::size_t i = 0; i < levels; ++i) out[i] = static_cast<double>(values[i]);
    return true;
  }
  // Backwards, so that a value of the double column read in place is moved
  // before its slot is overwritten.
  std::size_t v = present;
  for (std::size_t i = levels; i-- > 0;)
    out[i] = defs[i] == max_def ? static_cast<double>(values[--v]) : std::nan("");
  return true;
}

template <class DType>
bool read_floats(parquet::ColumnReader& chunk, std::size_t rows, double* out) {
  using Stored = typename DType::c_type;
  const std::int16_t max_def = chunk.descr()->max_definition_level();
  if constexpr (std::is_same_v<Stored, double>) {
    return decode_chunk<DType>(
        chunk, rows, [&](std::size_t done) { return out + done; },
        [&](std::size_t done, std::size_t levels, const std::int16_t* defs, std::size_t present) {
          return spread_floats(out + done, out + done, levels, defs, max_def, present);
        });
  } else {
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
  auto no_missing = [&](const std::int16_t* defs, std::size_t levels, std::size_t present) {
    return present == levels && (!defs || std::all_of(defs, defs + levels, [&](std::int16_t d) { return d == max_def; }));
  };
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
          for (std::size_t i = 0; i < levels; ++i)
            out[done + i] = static_cast<std::int64_t>(static_cast<ArrowC>(stored[i]));
          return true;
        });
  }
}

// Decodes text, handing each batch to `put(done, levels, defs, max_def,
// values)`.
template <class Put>
bool read_text(parquet::ColumnReader& chunk, std::size_t rows, Put&& put) {
  const std::int16_t max_def = chunk.descr()->max_definition_level();
  std::vector<parquet::ByteArray> values(kBatch);
  return decode_chunk<parquet::ByteArrayType>(
      chunk, rows, [&](std::size_t) { return values.data(); },
      [&](std::size_t done, std::size_t levels, const std::int16_t* defs, std::size_t present) {
        if (defs && static_cast<std::size_t>(std::count(defs, defs + levels, max_def)) != present) return false;
        return put(done, levels, defs, max_def, values.data());
      });
}

// Each row's end in `ends`, counted from `end` on, its bytes copied to
// `bytes` + end, which must stay within `limit`; false where they do not.
bool place_text(std::size_t levels, const std::int16_t* defs, std::int16_t max_def,
                       const parquet::ByteArray* values, char* bytes, std::uint64_t& end, std::uint64_t limit,
                       std::uint64_t* ends) {
  std::size_t v = 0;
  for (std::size_t i = 0; i < levels; ++i) {
    if (defs && defs[i] != max_def) {
      ends[i] = end | TextCells::kMissing;
      continue;
    }
    const auto& cell = values[v++];
    if (cell.len > limit - end) return false;
    std::memcpy(bytes + end, cell.ptr, cell.len);
    end += cell.len;
    ends[i] = end;
  }
  return true;
}

}  // namespace

std::optional<PieceKind> piece_kind(const arrow::DataType& type, const parquet::ColumnDescriptor& leaf, bool no_nulls) {
  using T = arrow::Type;
  using P = parquet::Type;
  if (leaf.max_repetition_level() != 0) return std::nullopt;
  const auto stored = leaf.physical_type();
  switch (type.id()) {
    case T::FLOAT:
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
    default: return std::nullopt;
  }
}

Column sized_column(PieceKind kind, std::size_t rows) {
  switch (kind) {
    case PieceKind::Floats: return Column::Float{fresh_vector<double>(rows)};
    case PieceKind::Ints: return Column::Int{fresh_vector<std::int64_t>(rows)};
    case PieceKind::Text: break;
  }
  return Column::Text{};
}

bool read_number_chunk(parquet::ColumnReader& chunk, const arrow::DataType& type, std::size_t rows, Column& column,
                       std::size_t at) {
  using T = arrow::Type;
  if (auto* f = std::get_if<Column::Float>(&column.data())) {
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

TextFill::TextFill(std::vector<std::size_t> group_start, std::optional<std::vector<std::uint64_t>> group_bytes)
    : group_start_(std::move(group_start)), in_place_(group_bytes.has_value()) {
  const std::size_t groups = group_start_.size() - 1;
  if (in_place_) {
    byte_start_.assign(groups + 1, 0);
    for (std::size_t g = 0; g < groups && in_place_; ++g)
      in_place_ = !__builtin_add_overflow(byte_start_[g], (*group_bytes)[g], &byte_start_[g + 1]);
  }
  if (!in_place_) parts_.resize(groups);
}

bool TextFill::read_group(parquet::ColumnReader& chunk, std::size_t g) {
  const std::size_t rows = group_start_[g + 1] - group_start_[g];
  if (in_place_) {
    // The first row group to start sizes the column (where the footer gives
    // a size no buffer can hold, the column is read through Arrow). Every
    // byte is written by its row group before the column is read, so the
    // buffer is taken as it comes rather than zeroed first.
    std::call_once(sized_, [&] {
      bytes_.resize_and_overwrite(byte_start_.back(), [](char*, std::size_t n) { return n; });
      sys::advise_huge_pages(bytes_.data(), bytes_.size());
      ends_ = fresh_vector<std::uint64_t>(group_start_.back());
    });
    std::uint64_t end = byte_start_[g];
    const std::uint64_t limit = byte_start_[g + 1];
    std::uint64_t* ends = ends_.data() + group_start_[g];
    return read_text(chunk, rows,
                     [&](std::size_t done, std::size_t levels, const std::int16_t* defs, std::int16_t max_def,
                         const parquet::ByteArray* values) {
                       return place_text(levels, defs, max_def, values, bytes_.data(), end, limit, ends + done);
                     }) &&
           end == limit;
  }
  Part& part = parts_[g];
  part.ends = fresh_vector<std::uint64_t>(rows);
  return read_text(chunk, rows,
                   [&](std::size_t done, std::size_t levels, const std::int16_t* defs, std::int16_t max_def,
                       const parquet::ByteArray* values) {
                     std::uint64_t size = 0;
                     std::size_t v = 0;
                     for (std::size_t i = 0; i < levels; ++i)
                       if (!defs || defs[i] == max_def) size += values[v++].len;
                     std::uint64_t end = part.bytes.size();
                     if (done == 0) {
                       // Room for the whole row group at the first batch's
                       // bytes a row, and a quarter more (at most 1 GB more:
                       // the text grows past it where it must); only the
                       // pages written are ever faulted in.
                       constexpr std::size_t kMostAhead = std::size_t{1} << 30;
                       const std::size_t estimate = size / levels * rows;
                       const std::size_t room = size + std::min(estimate + estimate / 4, kMostAhead);
                       part.bytes.reserve(room);
                       sys::advise_huge_pages(part.bytes.data(), room);
                     }
                     part.bytes.resize_and_overwrite(
                         end + size, [&](char* bytes, std::size_t n) {
                           std::uint64_t at = end;
                           return place_text(levels, defs, max_def, values, bytes, at, n, part.ends.data() + done) ? n : end;
                         });
                     return part.bytes.size() == end + size;
                   });
}

Column TextFill::finish() {
  if (in_place_) return Column::Text{TextCells::from_parts(std::move(bytes_), std::move(ends_))};
  if (parts_.size() == 1) return Column::Text{TextCells::from_parts(std::move(parts_[0].bytes), std::move(parts_[0].ends))};
  std::size_t cells = 0, total = 0;
  for (const auto& p : parts_) {
    cells += p.ends.size();
    total += p.bytes.size();
  }
  std::string bytes;
  bytes.reserve(total);
  sys::advise_huge_pages(bytes.data(), total);
  std::vector<std::uint64_t> ends = fresh_vector<std::uint64_t>(cells);
  std::size_t at = 0;
  for (auto& p : parts_) {
    const std::uint64_t shift = bytes.size();
    bytes.append(p.bytes);
    for (std::size_t i = 0; i < p.ends.size(); ++i) ends[at + i] = p.ends[i] + shift;
    at += p.ends.size();
    p = Part{};
  }
  return Column::Text{TextCells::from_parts(std::move(bytes), std::move(ends))};
}

}  // namespace qv::table
