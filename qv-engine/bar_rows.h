// A panel's per-symbol columns read as bar-major rows (bar b, symbol s at
// b x symbols + s), for the loops that walk the bars and, within a bar, the
// symbols. A panel of at most `whole_cells` cells is laid out bar-major once,
// so the look-ahead screen's sweeps and the bar loop all read it in place; a
// larger one is gathered a block of bars at a time into the reader's buffer,
// so that memory stays at one copy of the panel.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "qv-engine/bar_blocks.h"

namespace qv {

// Columns by symbol, read in place: no column (null) or a short one has no
// value (NaN) in the rows it lacks; `rows`, when set, maps each bar to its
// row in the columns (SIZE_MAX: none).
struct ColumnView {
  std::vector<const double*> data;
  std::vector<std::size_t> size;
  const std::size_t* rows = nullptr;

  static ColumnView of(const std::vector<std::vector<double>>& columns);
  std::size_t symbols() const { return data.size(); }
  double at(std::size_t s, std::size_t b) const {
    std::size_t r = rows ? rows[b] : b;
    return r < size[s] ? data[s][r] : double(NAN);
  }
  // o[k * symbols() + s] = at(s, first + k) for k < count.
  void gather(std::size_t first, std::size_t count, double* o) const;
};

// The memory of a laid-out panel. When its panel ends it is kept on its
// thread for the next panel laid out there (a grid's next set), which so
// finds its pages already in place; at most two are kept, and a pool thread
// frees them when it ends.
class LaidOutCells {
 public:
  LaidOutCells() = default;
  // Not cleared: the layout writes every cell.
  explicit LaidOutCells(std::size_t cells);
  LaidOutCells(LaidOutCells&& other) noexcept { *this = std::move(other); }
  LaidOutCells& operator=(LaidOutCells&& other) noexcept;
  ~LaidOutCells();

  double* data() const { return data_.get(); }
  bool empty() const { return size_ == 0; }

 private:
  void give_back();

  std::unique_ptr<double[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

class BarRows {
 public:
  static constexpr std::size_t kWholeCells = std::size_t{1} << 24;

  BarRows(ColumnView view, std::size_t bars, std::size_t whole_cells = kWholeCells);
  // Always laid out whole, from value(s, b).
  template <class Value>
  static BarRows laid_out(std::size_t bars, std::size_t symbols, const Value& value) {
    BarRows out(bars, symbols);
    out.whole_ = LaidOutCells(bars * symbols);
    bar_blocks::gather_into(0, bars, symbols, value, out.whole_.data());
    return out;
  }

  std::size_t bars() const { return bars_; }
  std::size_t symbols() const { return symbols_; }
  // Rows first .. first + count - 1 (within the bars): row first + k starts
  // at the answer + k x symbols. `buffer` holds them when they are gathered;
  // the answer lasts until the buffer is next used.
  const double* rows(std::size_t first, std::size_t count, std::vector<double>& buffer) const;

 private:
  BarRows(std::size_t bars, std::size_t symbols) : bars_(bars), symbols_(symbols) {}

  std::size_t bars_, symbols_;
  ColumnView view_;
  LaidOutCells whole_;  // empty when gathered
};

}  // namespace qv
