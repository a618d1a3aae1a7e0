/*
 * Adds up disk space by allocated blocks, not by file length. The folder's tree is walked with a
 * stack of open descriptors, each child opened relative to its parent, and removed files are found
 * through the descriptors listed in /proc. What cannot be opened or read is left out of the sum
 * instead of being reported.
 */
#include "qv-py/run/folder_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv-py/run/tree_use.h"
#include "qv-sys/fd.h"

namespace qv::parent {
namespace {

constexpr std::size_t kMostEntries = 100'000;
constexpr int kDeepest = 32;
constexpr std::uint64_t kFullBelow = 1ULL << 20;

// `st_blocks` counts units of 512 bytes whatever the file system's block size, so 8 blocks are
// 4096 bytes, and holes in a sparse file add nothing.
std::uint64_t bytes_of(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512; }

}  // namespace

std::uint64_t folder_use(const std::filesystem::path& folder) {
  int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return 0;
  struct stat own;
  if (::fstat(top, &own) != 0) {
    ::close(top);
    return 0;
  }
  std::uint64_t total = bytes_of(own);
  std::size_t seen = 0;
  std::vector<std::pair<int, int>> pending = {{top, 0}};  // open folders and their depth
  while (!pending.empty()) {
    auto [fd, depth] = pending.back();
    pending.pop_back();
    // On success the stream owns `fd`, and `closedir` closes it; `fd` stays usable for the calls
    // below until then.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    while (dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (++seen > kMostEntries) break;
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != own.st_dev) continue;
      total += bytes_of(st);
      // A folder's own blocks are already counted here; at depth 31 its subfolders are no longer
      // entered.
      if (!S_ISDIR(st.st_mode) || depth + 1 >= kDeepest) continue;
      int child = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) pending.emplace_back(child, depth + 1);
    }
    ::closedir(dir);
    if (seen > kMostEntries) break;
  }
  // Folders still waiting when the entry limit ends the walk.
  for (const auto& open_folder : pending) ::close(open_folder.first);
  return total;
}

std::uint64_t unlinked_use(pid_t root, dev_t dev) {
  std::uint64_t total = 0;
  std::set<std::pair<dev_t, ino_t>> counted;
  for (pid_t pid : tree_pids(root)) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    sys::Fd listing(::open(fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) continue;
    DIR* dir = ::fdopendir(listing.release());
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      struct stat st;
      // The descriptor's own file, through its link in /proc.
      if (e->d_name[0] == '.' || ::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_nlink != 0 || st.st_dev != dev) continue;
      // Several descriptors or processes may hold the same file; device and inode make it count
      // once.
      if (counted.emplace(st.st_dev, st.st_ino).second) total += bytes_of(st);
    }
    ::closedir(dir);
  }
  return total;
}

std::optional<std::uint64_t> space_left_if_full(const std::filesystem::path& folder) {
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  const std::uint64_t left = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  // With 4096-byte blocks, 255 free ones give 1,044,480 bytes, which is returned; 256 make exactly
  // 1 MiB, which gives none.
  if (left >= kFullBelow) return std::nullopt;
  return left;
}

}  // namespace qv::parent
