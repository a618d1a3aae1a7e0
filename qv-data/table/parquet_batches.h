// What the Parquet pieces share: decoding a column chunk in batches of rows
// through Parquet's typed column reader, and fresh column memory.
#pragma once

#include <parquet/column_reader.h>
#include <parquet/schema.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv-sys/huge_pages.h"

namespace qv::table::parquet_batches {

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

}  // namespace qv::table::parquet_batches
