// Reads a whole file beneath an open folder without leaving it: no "..", no
// absolute path and no link on the way (openat2 RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS), and never blocking on a FIFO.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv::gate {

// The bytes, or the errno of the failed step.
std::expected<std::string, int> read_beneath(int folder, std::string_view relative);

}  // namespace qv::gate
