// CrashOs: the operating system with a power cut on demand. It remembers what
// each file step made durable: a file's bytes up to its last sync, a rename
// once its folder has been synced. From the step chosen for the cut on, file
// steps do nothing and fail with EIO, as if the machine had stopped there;
// lose_unsynced() then leaves the disk as the cut would: each written file cut
// back to its synced length, each rename whose folder was not synced undone.
//
// Bytes a file held before it was first written here count as durable, and
// so do the names of new files and folders: creation is no step of the seam.
// The files a rename replaces are kept, as hard links in `spare` (a folder on
// the same file system), until the rename is durable or undone.
//
// A folder is synced by sync_folder or by sync_file on its descriptor. A
// truncate is a file step like a write: a length it adds or cuts back past
// the synced length is lost with the rest. One that would cut into synced
// bytes is refused with EOPNOTSUPP, since the cut could not bring them back;
// so is a rename_at with flags other than RENAME_NOREPLACE.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/cc/os_wrapper.h"

namespace qv::testing {

class CrashOs : public OsWrapper {
 public:
  // cut_at: the file step, counting from 1, at which the power goes; 0 never.
  CrashOs(int cut_at, std::filesystem::path spare, sys::Os& real = sys::system_os())
      : OsWrapper(real), cut_at_(cut_at), spare_(std::move(spare)) {}

  // The file steps asked for so far, those after the cut included.
  int steps() const {
    std::lock_guard lock(mu_);
    return steps_;
  }

  void lose_unsynced() {
    std::lock_guard lock(mu_);
    for (const auto& [id, file] : written_) {
      struct stat st;
      if (::lstat(file.path.c_str(), &st) == 0 && key(st) == id && st.st_size > file.durable)
        (void)!::truncate(file.path.c_str(), file.durable);
    }
    written_.clear();
    for (auto it = renamed_.rbegin(); it != renamed_.rend(); ++it) {
      (void)::rename(it->to.c_str(), it->from.c_str());
      if (it->replaced) (void)::rename(it->replaced->c_str(), it->to.c_str());
    }
    renamed_.clear();
  }

  sys::Status write_all(int fd, std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (cut()) return std::unexpected(EIO);
    if (auto file = track(fd); !file) return std::unexpected(file.error());
    return target().write_all(fd, bytes);
  }

  sys::Status truncate(int fd, off_t size) override {
    std::lock_guard lock(mu_);
    if (cut()) return std::unexpected(EIO);
    auto file = track(fd);
    if (!file) return std::unexpected(file.error());
    if (size < (*file)->durable) return std::unexpected(EOPNOTSUPP);
    return target().truncate(fd, size);
  }

  sys::Status sync_file(int fd) override {
    std::lock_guard lock(mu_);
    if (cut()) return std::unexpected(EIO);
    auto synced = target().sync_file(fd);
    struct stat st;
    if (!synced || ::fstat(fd, &st) != 0) return synced;
    if (S_ISDIR(st.st_mode)) settle_renames_in(key(st));
    else if (auto it = written_.find(key(st)); it != written_.end()) it->second.durable = st.st_size;
    return synced;
  }

  sys::Status sync_folder(const std::filesystem::path& folder) override {
    std::lock_guard lock(mu_);
    if (cut()) return std::unexpected(EIO);
    auto synced = target().sync_folder(folder);
    struct stat st;
    if (synced && ::stat(folder.c_str(), &st) == 0) settle_renames_in(key(st));
    return synced;
  }

  sys::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::lock_guard lock(mu_);
    if (cut()) return std::unexpected(EIO);
    return record_rename(from, to, [&] { return target().rename(from, to); });
  }

  sys::Status rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override {
    std::lock_guard lock(mu_);
    if (cut()) return std::unexpected(EIO);
    if ((flags & ~unsigned{RENAME_NOREPLACE}) != 0) return std::unexpected(EOPNOTSUPP);
    return record_rename(path_at(from_dir, from), path_at(to_dir, to),
                         [&] { return target().rename_at(from_dir, from, to_dir, to, flags); });
  }

 private:
  using Id = std::pair<dev_t, ino_t>;
  struct Written {
    std::filesystem::path path;
    off_t durable = 0;
  };
  struct Renamed {
    std::filesystem::path from, to;
    std::optional<std::filesystem::path> replaced;
    Id folder;
  };

  static Id key(const struct stat& st) { return {st.st_dev, st.st_ino}; }

  // The name relative to a folder descriptor, as a path.
  static std::filesystem::path path_at(int dir, const char* name) {
    if (name[0] == '/' || dir == AT_FDCWD) return name;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(dir)) / name;
  }

  // The record of the file open at fd; its bytes so far count as durable
  // when it is first seen.
  std::expected<Written*, int> track(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    auto [it, fresh] = written_.try_emplace(key(st));
    if (fresh) it->second = {std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)), st.st_size};
    return &it->second;
  }

  // The folder's renames are durable now.
  void settle_renames_in(Id folder) {
    std::erase_if(renamed_, [&](const Renamed& r) {
      if (r.folder != folder) return false;
      if (r.replaced) ::unlink(r.replaced->c_str());
      return true;
    });
  }

  // Makes the rename of from to to through `move`, keeping what it replaces.
  template <class Move>
  sys::Status record_rename(const std::filesystem::path& from, const std::filesystem::path& to, Move move) {
    Renamed r{from, to, std::nullopt, {}};
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
      r.replaced = spare_ / ("replaced-" + std::to_string(renamed_.size()) + "-" + std::to_string(steps_));
      if (::link(to.c_str(), r.replaced->c_str()) != 0) return std::unexpected(errno);
    }
    auto moved = move();
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : ".";
    if (!moved || ::stat(folder.c_str(), &st) != 0) {
      if (r.replaced) ::unlink(r.replaced->c_str());
      return moved;
    }
    r.folder = key(st);
    if (::lstat(to.c_str(), &st) == 0)
      if (auto it = written_.find(key(st)); it != written_.end()) it->second.path = to;
    renamed_.push_back(std::move(r));
    return moved;
  }

  // Counts a step; true from the cut on.
  bool cut() {
    ++steps_;
    return cut_at_ > 0 && steps_ >= cut_at_;
  }

  const int cut_at_;
  const std::filesystem::path spare_;
  mutable std::mutex mu_;
  int steps_ = 0;
  std::map<Id, Written> written_;
  std::vector<Renamed> renamed_;
};

}  // namespace qv::testing
