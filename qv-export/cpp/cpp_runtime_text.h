// The C++ runtime and entry program written unchanged into every C++ export:
// the reference runtime's definitions in the same order of operations, and a
// main that reads a long CSV of bars and prints the positions.
#pragma once

#include <string_view>

namespace qv::exporter::cpp {

extern const std::string_view kRuntimeText;
extern const std::string_view kEntryText;

}  // namespace qv::exporter::cpp
