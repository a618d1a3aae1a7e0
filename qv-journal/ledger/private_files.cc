#include "qv-journal/ledger/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/display.h"

namespace qv::ledger {

namespace {

std::expected<void, JournalError> judge(const struct stat& st, const std::filesystem::path& path) {
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(JournalError::unsafe("refusing a file that another user owns or others can write: " +
                                                display::path_text(path)));
  return {};
}

}  // namespace

std::expected<void, JournalError> refuse_foreign(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(JournalError::io(errno));
  }
  return judge(st, path);
}

std::expected<void, JournalError> refuse_foreign(int fd, const std::filesystem::path& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(JournalError::io(errno));
  return judge(st, path);
}

namespace {

// Makes the folder when missing; what stands there already is the caller's
// to judge (a home reached through a link is fine).
std::expected<void, JournalError> make_one(const std::filesystem::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto parent = make_one(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), kPrivateFolder) != 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(JournalError::io(errno));
  }
  // The new name must outlast a crash as the files put in it do.
  return chain::sync_folder(folder.has_parent_path() ? folder.parent_path() : ".");
}

}  // namespace

std::expected<void, JournalError> make_private_folders(const std::filesystem::path& folder) {
  auto exists = chain::refuse_symlink(folder);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
  return make_one(folder);
}

}  // namespace qv::ledger
