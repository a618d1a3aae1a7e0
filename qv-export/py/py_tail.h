// The fixed end of every Python export: reading the bars CSV, checking the
// data tickers and closes, and writing the weights.
#pragma once

#include <string_view>

namespace qv::exporter::py {

extern const std::string_view kTailText;

}  // namespace qv::exporter::py
