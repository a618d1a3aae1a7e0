#include "qv-data/quality/checks.h"

namespace qv::quality {

Checked check_quality(const Dataset& dataset, const Limits& limits) {
  Checked out;
  out.symbols = dataset.symbols();
  for (const auto& warning : dataset.meta.warnings) out.findings.push_back(finding("ambiguous_layout", "warning", "*", warning, 0, {}));
  for (const auto& [symbol, frame] : dataset.frames) {
    detail::SymbolData data{symbol, frame, frame.clean_rows()};
    detail::check_raw_rows(data, out.findings);
    detail::check_close_series(data, limits, out.findings);
    detail::check_bar_steps(data, limits, out.findings);
  }
  return out;
}

}  // namespace qv::quality
