// The C# runtime and entry program written unchanged into every C# export:
// the reference runtime's definitions in the same order of operations (the
// static class Qn), and a Main that reads a long CSV of bars and prints the
// positions. The runtime opens the namespace; the entry text closes it.
#pragma once

#include <string_view>

namespace qv::exporter::cs {

extern const std::string_view kRuntimeText;
extern const std::string_view kEntryText;

}  // namespace qv::exporter::cs
