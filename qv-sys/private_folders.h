// Owner-only folders in the per-user base folder.
#pragma once

#include <expected>
#include <filesystem>

namespace qv::sys {

// Makes the folder and every missing parent with mode 0700, level by level;
// levels that exist are left as they are. The error is the failing mkdir's
// errno, or ENOTDIR when something other than a folder ends up at the path.
std::expected<void, int> make_private_folders(const std::filesystem::path& path);

}  // namespace qv::sys
