// The identity of the ledger folder's files, as lstat gives it, so that a
// writer can tell cheaply whether anyone touched them since it last looked.
// Under the folder's exclusive lock a writer's change shows: ledgers only
// grow by appends (size, ctime), every other file is replaced whole by a
// rename (another inode), and a file changed after it was looked at gets a
// later ctime (fine-grained once stat has read it, on kernels with
// multigrain timestamps, 6.13 and later).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::ledger {

struct FileMark {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const FileMark&) const = default;
};

// The mark of one file; none when it cannot be looked at (missing included).
std::optional<FileMark> mark_of(const std::filesystem::path& path);

// The marks of every ledger, reference and window file of the folder, by
// name; none when the folder or a file in it cannot be looked at.
std::optional<std::vector<FileMark>> ledger_marks(const std::filesystem::path& folder);

}  // namespace qv::ledger
