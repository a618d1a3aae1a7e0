// UTF-8 checks of the texts the sandbox passes on (paths, a worker's stderr).
#pragma once

#include <string>
#include <string_view>

namespace qv::sandbox {

bool is_utf8(std::string_view bytes);

// Each byte that starts no valid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qv::sandbox
