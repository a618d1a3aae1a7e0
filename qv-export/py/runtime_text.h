// The reference runtime as Python source, embedded verbatim in every Python
// export (the same definitions, in the same order of operations, as
// qv-strategy/runtime).
#pragma once

#include <string_view>

namespace qv::exporter::py {

extern const std::string_view kRuntimeText;

}  // namespace qv::exporter::py
