/*
 * Holds the last read in one variant slot behind a mutex, and makes the file stamps that decide
 * whether a read may be reused. keep and leave overwrite the slot, take empties it, and run_read
 * copies from it.
 */
#include "quorvel-engine/data/kept_load.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_read.h"

namespace qv::lab {

void KeptLoad::keep(DataRead read) {
  std::lock_guard held(lock_);
  slot_ = std::move(read);
}

std::optional<DataRead> KeptLoad::take(std::string_view root, std::string_view path, const sys::FileStamp& now) {
  std::optional<DataRead> out;
  std::lock_guard held(lock_);
  auto* read = std::get_if<DataRead>(&slot_);
  if (read != nullptr && read->root == root && read->path == path && read->stamp == now) out = std::move(*read);
  // Cleared on a mismatch too, and for a RunRead, so a caller that wants the run read must call
  // run_read first. On a match the slot holds only a moved-from value by now.
  slot_ = std::monostate();
  return out;
}

void KeptLoad::leave(RunRead read) {
  std::lock_guard held(lock_);
  slot_ = std::move(read);
}

std::optional<RunRead> KeptLoad::run_read(std::string_view root, std::string_view path) {
  std::lock_guard held(lock_);
  const auto* read = std::get_if<RunRead>(&slot_);
  if (read == nullptr || read->root != root || read->path != path) return std::nullopt;
  // A copy made under the lock; the columns themselves are shared through the pointer.
  return *read;
}

std::optional<sys::FileStamp> stamp_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return sys::FileStamp::of(st);
}

bool stamp_stands(const std::optional<sys::FileStamp>& before, const std::optional<sys::FileStamp>& after,
                  std::chrono::system_clock::time_point looked) {
  // A missing `before` fails at once, and a missing `after` compares unequal to a present
  // `before`.
  return before && before == after && before->settled_before(looked);
}

std::optional<sys::FileStamp> stamp_at(const std::string& root, std::string_view path) {
  const auto names = beneath::name_steps(path);
  if (names.empty()) return std::nullopt;
  sys::Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return std::nullopt;
  auto folder = beneath::parent_nofollow(top.get(), path, beneath::never_guard);
  if (!folder) return std::nullopt;
  struct stat st;
  // If the last name is a link, this stamps the link itself and not its target.
  if (::fstatat(folder->get(), names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return sys::FileStamp::of(st);
}

}  // namespace qv::lab
