// The Rust runtime and entry program written unchanged into every Rust
// export: the reference runtime's definitions in the same order of
// operations (standard library only, rustc 1.63 and any edition), and a main
// that reads a long CSV of bars and prints the positions.
#pragma once

#include <string_view>

namespace qv::exporter::rust {

extern const std::string_view kRuntimeText;
extern const std::string_view kEntryText;

}  // namespace qv::exporter::rust
