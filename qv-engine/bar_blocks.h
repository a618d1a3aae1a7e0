// Per-symbol columns read bar by bar, a block of bars at a time: the block is
// copied into a small bar-major buffer so that the loops over symbols read
// and write contiguous memory while the columns are read in runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qv::bar_blocks {

// Bars per block for a panel this wide: the block buffers stay within a core's cache.
inline std::size_t block_bars(std::size_t symbols) {
  return std::clamp<std::size_t>(32768 / std::max<std::size_t>(symbols, 1), 8, 256);
}

// o[k * stride + s] = value(s, first + k) for k < count, with rows of
// `stride` values (the symbols, unless o is a part of wider rows). Eight
// symbols at a time: each bar's write fills a cache line while eight columns
// stream in.
template <class Value>
void gather_into(std::size_t first, std::size_t count, std::size_t symbols, const Value& value, double* o,
                 std::size_t stride = 0) {
  if (stride == 0) stride = symbols;
  for (std::size_t s0 = 0; s0 < symbols; s0 += 8) {
    std::size_t s1 = std::min(s0 + 8, symbols);
    for (std::size_t k = 0; k < count; ++k)
      for (std::size_t s = s0; s < s1; ++s) o[k * stride + s] = value(s, first + k);
  }
}

template <class Value>
void gather(std::size_t first, std::size_t count, std::size_t symbols, const Value& value, std::vector<double>& out) {
  out.resize(count * symbols);
  gather_into(first, count, symbols, value, out.data());
}

// The way back: columns[s][first + k] = rows[k * columns.size() + s] for
// k < count, eight columns at a time.
inline void scatter(std::size_t first, std::size_t count, const double* rows, std::vector<std::vector<double>>& columns) {
  std::size_t symbols = columns.size();
  for (std::size_t s0 = 0; s0 < symbols; s0 += 8) {
    std::size_t s1 = std::min(s0 + 8, symbols);
    for (std::size_t k = 0; k < count; ++k)
      for (std::size_t s = s0; s < s1; ++s) columns[s][first + k] = rows[k * symbols + s];
  }
}

}  // namespace qv::bar_blocks
