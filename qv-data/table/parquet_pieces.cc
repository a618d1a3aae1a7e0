#include "qv-data/table/parquet_pieces.h"

#include <arrow/api.h>
#include <arrow/util/float16.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qv-sys/huge_pages.h"

namespace qv::table {
namespace {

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

template <class ArrowType>
void write_floats(const arrow::Array& piece, double* out) {
  const auto& a = static_cast<const arrow::NumericArray<ArrowType>&>(piece);
  const auto* raw = a.raw_values();
  const std::int64_t n = a.length();
  if constexpr (std::is_same_v<ArrowType, arrow::DoubleType>) {
    std::memcpy(out, raw, static_cast<std::size_t>(n) * sizeof(double));
  } else if constexpr (std::is_same_v<ArrowType, arrow::HalfFloatType>) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = arrow::util::Float16::FromBits(raw[i]).ToDouble();
  } else {
    for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(raw[i]);
  }
  if (a.null_count() > 0)
    for (std::int64_t i = 0; i < n; ++i)
      if (a.IsNull(i)) out[i] = std::nan("");
}

template <class ArrowType>
bool write_ints(const arrow::Array& piece, std::int64_t* out) {
  if (piece.null_count() > 0) return false;
  const auto* raw = static_cast<const arrow::NumericArray<ArrowType>&>(piece).raw_values();
  const std::int64_t n = piece.length();
  if constexpr (std::is_same_v<ArrowType, arrow::Int64Type>) {
    std::memcpy(out, raw, static_cast<std::size_t>(n) * sizeof(std::int64_t));
  } else {
    for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::int64_t>(raw[i]);
  }
  return true;
}

template <class StringArray>
void append_strings(const arrow::Array& piece, std::size_t group_rows, TextParts& parts) {
  const auto& a = static_cast<const StringArray&>(piece);
  const auto n = static_cast<std::size_t>(a.length());
  if (n == 0) return;
  const auto* offsets = a.raw_value_offsets();
  const auto first = offsets[0];
  const auto size = static_cast<std::size_t>(offsets[n] - first);
  if (parts.ends.empty()) {
    // Room for the whole row group at the first piece's bytes a cell, and a
    // quarter more (at most 1 GB more than the piece: the text grows past
    // it where it must); only the pages written are ever faulted in.
    constexpr std::size_t kMostAhead = std::size_t{1} << 30;
    const std::size_t estimate = size / n * group_rows;
    const std::size_t bytes = size + std::min(estimate + estimate / 4, kMostAhead);
    parts.bytes.reserve(bytes);
    sys::advise_huge_pages(parts.bytes.data(), bytes);
    parts.ends.reserve(std::max(group_rows, n));
    sys::advise_huge_pages(parts.ends.data(), parts.ends.capacity() * sizeof(std::uint64_t));
  }
  const auto base = static_cast<std::uint64_t>(parts.bytes.size()) - static_cast<std::uint64_t>(first);
  parts.bytes.append(reinterpret_cast<const char*>(a.raw_data()) + first, size);
  const std::size_t at = parts.ends.size();
  parts.ends.resize(at + n);
  std::uint64_t* ends = parts.ends.data() + at;
  for (std::size_t i = 0; i < n; ++i) ends[i] = base + static_cast<std::uint64_t>(offsets[i + 1]);
  if (a.null_count() > 0)
    for (std::size_t i = 0; i < n; ++i)
      if (a.IsNull(static_cast<std::int64_t>(i))) ends[i] |= TextCells::kMissing;
}

}  // namespace

std::optional<PieceKind> piece_kind(const arrow::DataType& type, bool no_nulls) {
  using T = arrow::Type;
  switch (type.id()) {
    case T::HALF_FLOAT:
    case T::FLOAT:
    case T::DOUBLE: return PieceKind::Floats;
    case T::INT8:
    case T::INT16:
    case T::INT32:
    case T::INT64:
    case T::UINT8:
    case T::UINT16:
    case T::UINT32:
      // With a missing value anywhere the whole column is floats.
      if (no_nulls) return PieceKind::Ints;
      return std::nullopt;
    case T::STRING:
    case T::LARGE_STRING: return PieceKind::Text;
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

bool write_number_piece(const arrow::Array& piece, Column& column, std::size_t at) {
  using T = arrow::Type;
  const auto n = static_cast<std::size_t>(piece.length());
  if (auto* f = std::get_if<Column::Float>(&column.data())) {
    if (at > f->values.size() || n > f->values.size() - at) return false;
    double* out = f->values.data() + at;
    switch (piece.type_id()) {
      case T::HALF_FLOAT: write_floats<arrow::HalfFloatType>(piece, out); return true;
      case T::FLOAT: write_floats<arrow::FloatType>(piece, out); return true;
      case T::DOUBLE: write_floats<arrow::DoubleType>(piece, out); return true;
      default: return false;
    }
  }
  if (auto* ints = std::get_if<Column::Int>(&column.data())) {
    if (at > ints->values.size() || n > ints->values.size() - at) return false;
    std::int64_t* out = ints->values.data() + at;
    switch (piece.type_id()) {
      case T::INT8: return write_ints<arrow::Int8Type>(piece, out);
      case T::INT16: return write_ints<arrow::Int16Type>(piece, out);
      case T::INT32: return write_ints<arrow::Int32Type>(piece, out);
      case T::INT64: return write_ints<arrow::Int64Type>(piece, out);
      case T::UINT8: return write_ints<arrow::UInt8Type>(piece, out);
      case T::UINT16: return write_ints<arrow::UInt16Type>(piece, out);
      case T::UINT32: return write_ints<arrow::UInt32Type>(piece, out);
      default: return false;
    }
  }
  return false;
}

bool append_text_piece(const arrow::Array& piece, std::size_t group_rows, TextParts& parts) {
  switch (piece.type_id()) {
    case arrow::Type::STRING: append_strings<arrow::StringArray>(piece, group_rows, parts); return true;
    case arrow::Type::LARGE_STRING: append_strings<arrow::LargeStringArray>(piece, group_rows, parts); return true;
    default: return false;
  }
}

Column join_text_parts(std::vector<TextParts> groups) {
  if (groups.size() == 1)
    return Column::Text{TextCells::from_parts(std::move(groups[0].bytes), std::move(groups[0].ends))};
  std::size_t cells = 0, total = 0;
  for (const auto& g : groups) {
    cells += g.ends.size();
    total += g.bytes.size();
  }
  std::string bytes;
  bytes.reserve(total);
  sys::advise_huge_pages(bytes.data(), total);
  std::vector<std::uint64_t> ends = fresh_vector<std::uint64_t>(cells);
  std::size_t at = 0;
  for (auto& g : groups) {
    const std::uint64_t shift = bytes.size();
    bytes.append(g.bytes);
    for (std::size_t i = 0; i < g.ends.size(); ++i) ends[at + i] = g.ends[i] + shift;
    at += g.ends.size();
    g = TextParts{};
  }
  return Column::Text{TextCells::from_parts(std::move(bytes), std::move(ends))};
}

}  // namespace qv::table
