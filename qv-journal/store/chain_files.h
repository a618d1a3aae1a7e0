// Durable file access for every store: never follow a symbolic link, touch
// only regular files, read within a cap, and replace whole files atomically
// with a full sync of the file and of its folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-sys/fd.h"
#include "qv-sys/os.h"
#include "qv-journal/store/journal_error.h"

namespace qv::chain {

namespace fs = std::filesystem;

// The largest journal line, named in the too-large message.
inline constexpr size_t kMaxLineBytes = 8388608;

// Permission bits of new files in per-user folders (owner only); files of a
// project's own folder are made 0666 before the process's mask.
inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kSharedFile = 0666;

enum class OpenMode { Read, Append, ReadAppend, AppendCreate, ReadWriteCreate, WriteExclusiveCreate };

// An open file, nothing (the path is missing and creation was not asked), or a refusal.
using OpenResult = std::expected<std::optional<sys::Fd>, JournalError>;

// Whether the path exists; a symbolic link at the path is refused.
std::expected<bool, JournalError> refuse_symlink(const fs::path& path);

// Opens a regular file without following a link. A missing path is absent
// unless create is set, in which case the mode must create.
OpenResult open_regular(const fs::path& path, OpenMode mode, bool create, mode_t perms = kSharedFile);

// Opens a store's lock file or folder read-only, only to take a lock on it.
OpenResult open_lock(const fs::path& path);

// Whether the open file is still the one at the path (same device and inode).
bool still_there(const sys::Fd& file, const fs::path& path);

// The whole file, absent when missing; a file over cap bytes is refused.
std::expected<std::optional<std::string>, JournalError> read_capped(const fs::path& path, size_t cap);

// The 32-character lowercase hex id a small file holds; damaged content is none.
std::expected<std::optional<std::string>, JournalError> read_id_file(const fs::path& path);

// Replaces the file at path with bytes: a temporary in the same folder,
// synced, renamed over the target, and the folder synced after the rename
// (by the caller, with sync_folder, when it says so).
std::expected<void, JournalError> atomic_write(const fs::path& path, std::string_view bytes,
                                               mode_t perms = kSharedFile,
                                               sys::FolderSync folder_sync = sys::FolderSync::now);

// A replacement's bytes written and synced ahead of the moment they go in
// place: an unnamed file in the target's folder (O_TMPFILE), so the folder
// shows nothing before the commit and a process that ends before it leaves
// nothing behind.
class StagedWrite {
 public:
  // None where the folder's file system makes no unnamed files or a step
  // fails: the caller then writes at the commit with atomic_write.
  static std::optional<StagedWrite> stage(const fs::path& path, std::string_view bytes, mode_t perms = kSharedFile);
  // As stage, with the bytes made in pieces: `fill` hands each to its
  // argument in order (which says whether it was written) and says whether
  // it handed them all. After a piece not written, nothing is.
  using Put = std::function<bool(std::string_view)>;
  static std::optional<StagedWrite> stage_pieces(const fs::path& path, const std::function<bool(const Put&)>& fill,
                                                 mode_t perms = kSharedFile);
  // Puts the bytes in place of the file as atomic_write does: named in the
  // folder, renamed over the target, the folder synced. Once.
  std::expected<void, JournalError> commit();

 private:
  StagedWrite(fs::path path, sys::Fd file) : path_(std::move(path)), file_(std::move(file)) {}
  fs::path path_;
  sys::Fd file_;
};

// Removes the temporaries that atomic_write left in `folder`
// (".{name}.{pid}.{id}.tmp", regular files of this user) when their writer no
// longer runs: no process holds its id, or one that started after the file
// was last written does. A live writer's temporary stays. Gives the paths
// removed.
std::vector<fs::path> sweep_dead_writers_temps(const fs::path& folder);

// All of bytes, retrying short and interrupted writes.
std::expected<void, JournalError> write_all(int fd, std::string_view bytes);
// Linux has no F_FULLFSYNC: fsync, retried when interrupted, is its
// strongest flush to the device.
std::expected<void, JournalError> sync_fd(int fd);
// Makes a creation or rename in the folder durable.
std::expected<void, JournalError> sync_folder(const fs::path& folder);

// Makes the missing levels of a per-user folder, each owner-only (0700);
// levels that exist are left as they are.
std::expected<void, JournalError> make_private_folders(const fs::path& folder);

// A new random version 4 UUID as 32 lowercase hex digits (a run or journal id).
std::expected<std::string, JournalError> random_id();

// The refusal of a journal line of n bytes.
JournalError too_large(size_t n);

// The message texts, for callers that refuse on their own.
std::string symlink_message(const fs::path& path);
std::string not_regular_message(const fs::path& path);

}  // namespace qv::chain
