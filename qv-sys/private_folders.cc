#include "qv-sys/private_folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace qv::sys {

std::expected<void, int> make_private_folders(const std::filesystem::path& path) {
  std::filesystem::path level;
  for (const auto& part : path) {
    level /= part;
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  return {};
}

}  // namespace qv::sys
