#include "qv-engine/bar_rows.h"

#include "qv-sys/parallel.h"

namespace qv {
namespace {

// Cells per thread when a panel is laid out, so that threads pay off.
constexpr std::size_t kCellsPerWorker = 1 << 18;

}  // namespace

ColumnView ColumnView::of(const std::vector<std::vector<double>>& columns) {
  ColumnView view;
  view.data.reserve(columns.size());
  view.size.reserve(columns.size());
  for (const auto& column : columns) {
    view.data.push_back(column.data());
    view.size.push_back(column.size());
  }
  return view;
}

BarRows::BarRows(ColumnView view, std::size_t bars, std::size_t whole_cells)
    : bars_(bars), symbols_(view.symbols()), view_(std::move(view)) {
  std::size_t cells = bars_ * symbols_;
  if (cells == 0 || cells > whole_cells) return;
  whole_.resize(cells);
  // Ranges of bars on their own threads; each writes only its rows.
  std::size_t workers = std::clamp<std::size_t>(cells / kCellsPerWorker, 1, sys::parallel_workers());
  sys::parallel_for(workers, workers, [&](std::size_t w) {
    std::size_t first = w * bars_ / workers, last = (w + 1) * bars_ / workers;
    bar_blocks::gather_into(first, last - first, symbols_, [this](std::size_t s, std::size_t b) { return view_.at(s, b); },
                            whole_.data() + first * symbols_);
  });
}

const double* BarRows::rows(std::size_t first, std::size_t count, std::vector<double>& buffer) const {
  if (!whole_.empty() || bars_ * symbols_ == 0) return whole_.data() + first * symbols_;
  bar_blocks::gather(first, count, symbols_, [this](std::size_t s, std::size_t b) { return view_.at(s, b); }, buffer);
  return buffer.data();
}

}  // namespace qv
