// DataHome — the private per-user data folder and the files in it.
//
// The data folder is `.config/quorvel` below the user's home folder (from the
// password database; `QUORVEL_HOME` names a substitute home only when the
// account has no usable one). Folders are made owner-only (0700) and files
// 0600; a folder or file that another user could plant, read or change is
// refused with a message that names the command that fixes it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv-report/account.h"
#include "qv-report/io_error.h"

namespace qv::report {

enum class CheckLevel {
  shared_parent = 0,  // the home folder and the folders above the data
  chosen_home = 1,    // a home folder given by QUORVEL_HOME
  private_folder = 2, // a folder that holds the system's own files
};

// An open descriptor holding an exclusive flock; released when destroyed.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  int fd_;
};

struct DataHome {
  std::filesystem::path path;
  uid_t uid = 0;

  // The data folder, creating missing levels; or the message of the first
  // refusal. `home_override` is QUORVEL_HOME's value when it is set.
  static std::expected<DataHome, std::string> resolve(const Account& account,
                                                      const std::optional<std::string>& home_override);

  // The whole file; none when it does not exist.
  std::expected<std::optional<std::string>, IoError> read(std::string_view name) const;
  // Replaces the file atomically (temporary, full sync, rename, folder sync).
  std::expected<void, IoError> write(std::string_view name, std::string_view bytes) const;
  std::expected<bool, IoError> exists(std::string_view name) const;
  // A missing file is no error.
  std::expected<void, IoError> remove(std::string_view name) const;
  std::expected<FileLock, IoError> lock(std::string_view name) const;
  // None when another holder has the lock (answered at once).
  std::expected<std::optional<FileLock>, IoError> try_lock(std::string_view name) const;
};

// Creates the folder (mode 0700) when missing, then checks it.
std::expected<void, std::string> ensure_folder(const std::filesystem::path& path, const Account& account,
                                               CheckLevel level);
std::expected<void, std::string> check_owned_folder(const std::filesystem::path& path, const Account& account,
                                                    CheckLevel level);
// "not a regular file", "owned by another user" or "readable or writable by
// other users"; nothing when the opened file passes.
std::optional<std::string> check_private_file(const struct stat& st, uid_t uid);

}  // namespace qv::report
