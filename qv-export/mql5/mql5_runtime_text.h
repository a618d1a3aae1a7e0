// The MQL5 runtime of every MQL5 export: the Expert Advisor's inputs and
// globals, the reference runtime's indicator, comparison and rule functions
// in the same order of operations (each series written into an output array
// passed last), and the execution functions that move this EA's position to
// the target.
#pragma once

#include <cstdint>
#include <string>

namespace qv::exporter::mql5 {

// The runtime with `magic` as the default of the InpMagic input.
std::string runtime_text(std::uint64_t magic);

}  // namespace qv::exporter::mql5
