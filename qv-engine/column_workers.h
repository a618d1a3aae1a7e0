// Threads for the work over a large panel's columns or rows that writes
// fresh memory: its first writes take page faults, which several threads
// take side by side. Each column (or range of rows) is written by one thread
// alone, so what it holds does not depend on how many threads there are.
#pragma once

#include <algorithm>
#include <cstddef>

#include "qv-sys/parallel.h"

namespace qv::column_workers {

// Cells per thread, so that threads pay off.
inline constexpr std::size_t kCellsPerWorker = std::size_t{1} << 18;

// The threads for a job over `cells` cells: a small panel stays on the caller's.
inline std::size_t workers(std::size_t cells) {
  return std::clamp<std::size_t>(cells / kCellsPerWorker, 1, sys::parallel_workers());
}

// fn(c) for c in 0 .. columns - 1, for a job over `cells` cells in all.
template <class Fn>
void each(std::size_t columns, std::size_t cells, Fn&& fn) {
  sys::parallel_for(columns, workers(cells), fn);
}

}  // namespace qv::column_workers
