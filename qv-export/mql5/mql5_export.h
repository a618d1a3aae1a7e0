// The MQL5 generator: a MetaTrader 5 Expert Advisor for one rule strategy on
// its chart's symbol, which recomputes the strategy from closed bars on each
// new bar and moves its own position (tagged by its magic number) to the
// target. Refuses allocation trees, more or fewer than one symbol, and rules
// that read another ticker.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qv-export/export_error.h"
#include "qv-strategy/ir.h"

namespace qv::exporter::mql5 {

// The default magic number of a description: eight decimal digits taken from
// its hash, so that two exported strategies on one account keep their
// positions apart.
std::uint64_t magic_number(std::string_view ir_hash);
// A validated description.
std::expected<std::string, ExportError> export_mql5(const ir::Strategy& s);

}  // namespace qv::exporter::mql5
