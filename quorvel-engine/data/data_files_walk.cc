/*
 * Lists the price files beneath a root, using a stack of relative folder paths instead of
 * recursion. Each folder is opened from the root's descriptor, its entries are split into data
 * files and subfolders, and both are sorted before the files join the result and the folders go on
 * the stack. The entries read and the files listed are counted over the whole walk, and going past
 * either cap returns what has been gathered, marked as truncated.
 */
#include "quorvel-engine/data/data_files_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_resolve.h"
#include "qv-sys/utf8.h"

namespace qv::data_files {

namespace {

struct Found {
  std::string name;
  std::uint64_t size;
  Stamp stamp;
};

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool ends_with_ascii_ci(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && iequals_ascii(name.substr(name.size() - suffix.size()), suffix);
}

// A name that cannot be used still counts when it would have mattered: a
// folder that would be visited, or a file that looks like price data.
bool counts_when_unusable(std::string_view name, bool folder) {
  if (folder) return name.front() != '.';
  return (name.size() >= 5 && ends_with_ascii_ci(name, ".csv")) ||
         (name.size() >= 9 && ends_with_ascii_ci(name, ".parquet"));
}

std::optional<sys::Fd> open_folder(int root, const std::string& rel) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;
  // The empty path stands for the root. It gets a duplicate descriptor because the directory
  // stream closes the one it is given, and root_fd must stay open for the folders that follow.
  if (rel.empty()) {
    auto fd = beneath::dup_fd(root);
    if (!fd) return std::nullopt;
    return std::move(*fd);
  }
  auto fd = beneath::open_beneath(root, rel, kFlags, 0, false);
  if (!fd) return std::nullopt;
  return std::move(*fd);
}

}  // namespace

bool is_data_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  return iequals_ascii(ext, "csv") || iequals_ascii(ext, "parquet");
}

Result<Walk> walk(const std::string& root, const WalkCaps& caps) {
  int raw = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(files::io_error(root, "cannot list", beneath::last_error().text()));
  sys::Fd root_fd(raw);

  Walk out;
  std::uint64_t entries = 0;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    auto fd = open_folder(root_fd.get(), folder);
    if (!fd) continue;
    DIR* dir = fdopendir(fd->get());
    if (!dir) continue;
    // From here the stream owns the descriptor and closedir closes it. Without the release, the Fd
    // would close the same number a second time.
    fd->release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    const int dir_fd = dirfd(dir);

    std::vector<Found> found;
    std::vector<std::string> folders;
    while (const dirent* e = readdir(dir)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      // Every name but "." and ".." counts, whether or not it is price data. The found files have
      // not reached the result yet, so a cap met here drops this folder's files as a whole, and
      // the list does not depend on the order in which readdir returns names.
      if (++entries > caps.entries) {
        out.truncated = true;
        return out;
      }
      unsigned char type = e->d_type;
      // Some file systems give no type with an entry, so it is looked up. A link is not followed
      // here and stays DT_UNKNOWN, which the next check passes over.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type != DT_DIR && type != DT_REG) continue;
      const bool is_folder = type == DT_DIR;
      if (!sys::is_utf8(name)) {
        if (counts_when_unusable(name, is_folder)) ++out.skipped_names;
        continue;
      }
      if (is_folder) {
        if (name.front() != '.') folders.emplace_back(name);
        continue;
      }
      if (!is_data_file_name(name)) continue;
      struct stat st;
      // Never through a link: a file swapped for one since the listing is passed over.
      if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      found.push_back(Found{std::string(name), static_cast<std::uint64_t>(st.st_size), Stamp::of(st)});
    }

    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return std::tie(a.name, a.size, a.stamp) < std::tie(b.name, b.size, b.stamp);
    });
    std::sort(folders.begin(), folders.end());
    for (auto& f : found) {
      if (out.files.size() >= caps.files) {
        out.truncated = true;
        return out;
      }
      std::string rel = folder.empty() ? std::move(f.name) : folder + "/" + f.name;
      bool name_ok = beneath::check_name(rel).has_value();
      out.files.push_back(Listed{f.stamp, std::move(rel), f.size, name_ok});
    }
    // The stack returns the last folder pushed, so pushing in reverse brings the first name out
    // next: of "a" and "b", "a" and everything beneath it is walked before "b".
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
      stack.push_back(folder.empty() ? std::move(*it) : folder + "/" + *it);
  }
  return out;
}

}  // namespace qv::data_files
