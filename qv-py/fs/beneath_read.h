// Confined reads beneath a root folder: nothing outside the root is ever
// reached, whether by `..`, an absolute path, a symbolic link or a hard link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv-py/fs/beneath_error.h"
#include "qv-sys/fd.h"

namespace qv::beneath {

enum class FileType { Regular, Folder, Symlink, BlockDevice, CharDevice, Fifo, Socket, Other };

// What fstat tells of an open descriptor.
struct Metadata {
  FileType type = FileType::Other;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits (07777)
  bool readonly = false;
  uint64_t links = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  timespec modified{};
  timespec accessed{};
  timespec changed{};

  static Metadata of(const struct stat& st);
};

std::expected<Metadata, SysError> metadata_of(int fd);

// "device:inode" in lowercase hexadecimal: an identity that survives renames.
std::string file_id(const Metadata& meta);

// Answers whether an open folder is one that only the engine writes.
using Guard = std::function<bool(int folder)>;
bool never_guard(int folder);

struct Opened {
  sys::Fd file;
  Metadata meta;
};

// Regular file with fewer than two links, else NotFile / HardLinks.
std::expected<Metadata, OpenError> check_opened(int fd);

std::expected<Opened, OpenError> open_read(const std::string& root, std::string_view rel);
std::expected<Opened, OpenError> open_read_nofollow(const std::string& root, std::string_view rel);
// Walks the path itself, expanding links only while they stay beneath the
// root, and refuses any folder on the way that the guard names.
std::expected<Opened, OpenError> open_read_guarded(const std::string& root, std::string_view rel, const Guard& guard);

std::expected<sys::Fd, OpenError> open_dir_nofollow(int root, std::string_view prefix, int dir, const std::string& name);
// The folder that holds the last step of `rel`, reached without links.
std::expected<sys::Fd, OpenError> parent_nofollow(int root, std::string_view rel, const Guard& guard);
OpenError final_link_error(int root, std::string_view rel);

// The file's bytes (at most cap + 1 of them), or none when it or a folder on
// its way does not exist.
std::expected<std::optional<std::string>, OpenError> read_nofollow_in(int root, std::string_view rel, uint64_t cap,
                                                                      const Guard& guard);

// Opens one of the engine's own files for reading without ever blocking.
std::expected<sys::Fd, SysError> open_file_no_wait(const std::string& path);

// Reads to the end but never more than `limit` bytes.
std::expected<std::string, SysError> read_up_to(int fd, uint64_t limit);

}  // namespace qv::beneath
