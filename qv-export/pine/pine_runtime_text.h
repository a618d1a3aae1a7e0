// The Pine runtime of every Pine export: the reference definitions written
// for Pine's bar-by-bar model (history references and persistent variables
// in place of whole series), in the reference's order of operations.
#pragma once

#include <string_view>

namespace qv::exporter::pine {

extern const std::string_view kRuntimeText;

}  // namespace qv::exporter::pine
