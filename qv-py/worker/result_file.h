// The worker's answer file, written whole through a temporary name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv::worker {

// Writes `path` + ".tmp", syncs it, renames it over `path` and syncs the
// folder; the error is the system's text.
std::expected<void, std::string> write_result(const std::string& path, std::string_view text);

}  // namespace qv::worker
