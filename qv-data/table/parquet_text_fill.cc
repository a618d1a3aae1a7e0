#include "qv-data/table/parquet_text_fill.h"

#include <parquet/column_reader.h>
#include <parquet/schema.h>
#include <parquet/types.h>

#include <algorithm>
#include <cstring>

#include "qv-data/table/parquet_batches.h"
#include "qv-sys/huge_pages.h"

namespace qv::table {
namespace {

using parquet_batches::decode_chunk;
using parquet_batches::fresh_vector;
using parquet_batches::kBatch;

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
bool place_text(std::size_t levels, const std::int16_t* defs, std::int16_t max_def, const parquet::ByteArray* values,
                char* bytes, std::uint64_t& end, std::uint64_t limit, std::uint64_t* ends) {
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

ParquetTextFill::ParquetTextFill(std::vector<std::size_t> group_start, std::optional<std::vector<std::uint64_t>> group_bytes)
    : group_start_(std::move(group_start)), in_place_(group_bytes.has_value()) {
  const std::size_t groups = group_start_.size() - 1;
  if (in_place_) {
    byte_start_.assign(groups + 1, 0);
    for (std::size_t g = 0; g < groups && in_place_; ++g)
      in_place_ = !__builtin_add_overflow(byte_start_[g], (*group_bytes)[g], &byte_start_[g + 1]);
  }
  if (!in_place_) parts_.resize(groups);
}

bool ParquetTextFill::read_group(parquet::ColumnReader& chunk, std::size_t g) {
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

Column ParquetTextFill::finish() {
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
