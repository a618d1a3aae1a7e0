#include "qv-engine/price_reads.h"

namespace qv {

PriceReads PriceReads::of(const PricePanel& panel) {
  return PriceReads{std::make_shared<const BarRows>(ColumnView::of(panel.close), panel.index.values.size()),
                    config::unpriced_bars(panel.close), Lives::of(panel.index, panel.close)};
}

}  // namespace qv
