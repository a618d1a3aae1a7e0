/*
 * Writes and deletes files beneath a root, either in one call or in two phases. Staging makes
 * missing folders, inspects the target and leaves a synced temporary beside it; committing finds
 * the folder again, repeats the inspection and then renames or unlinks. Between the phases only
 * names are kept, so a caller must finish each staged write with commit_staged_in, or with
 * discard_staged_in followed by remove_made_in. replace_mkdir_guarded does the whole sequence
 * while holding the folder open. Within a call, a failure removes the temporary before the folders
 * that were made.
 */
#include "qv-py/fs/beneath_write.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_resolve.h"
#include "qv-sys/os.h"

namespace qv::beneath {

namespace {

constexpr int kTempAttempts = 16;
// O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_NOCTTY keeps a
// terminal from becoming the controlling one. Such files are turned away by type afterwards.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

SysError step_error(int code) {
  // This code stands for a write that made no progress and is given its own error kind; the
  // remaining codes are taken as errno values.
  if (code == sys::kWroteNothing) return SysError::custom(ErrorKind::WriteZero, "failed to write whole buffer");
  return SysError::from_errno(code);
}

OpenError names_no_file() { return OpenError::bad_name("path names no file"); }

OpenError read_only() {
  return OpenError::io_error(SysError::custom(ErrorKind::PermissionDenied, "the file is read-only"));
}

int open_name(int dir, const std::string& name, int flags) {
  int fd;
  do fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Also false when the lookup itself fails. It may overwrite errno, so a caller must save the error
// it is investigating first.
bool is_link_name(int dir, const std::string& name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::expected<void, SysError> copy_mode(int fd, uint32_t mode) {
  // fchmod ignores the umask, so the temporary gets exactly the target's bits, which the mode
  // given to openat could not promise.
  while (fchmod(fd, mode) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return {};
}

// Gives a temporary its bytes (and the mode of the file it will replace) and
// syncs it.
std::expected<void, SysError> fill_temp(int fd, std::string_view bytes, const Look& target) {
  // For a new file there is no mode to copy, and the temporary keeps what create_temp gave it:
  // 0666 less the umask.
  if (target)
    if (auto ok = copy_mode(fd, target->mode); !ok) return ok;
  if (auto ok = write_all(fd, bytes); !ok) return ok;
  return full_sync(fd);
}

// Holding the parent's descriptor lets the folder be removed by name from where it was made,
// without resolving a path that may have changed since.
struct MadeFolder {
  sys::Fd parent;  // the folder that holds it
  std::string name;
  std::string rel;
};

void remove_made(std::vector<MadeFolder>& made) {
  // Innermost first, since a folder can be removed only when empty: a/b goes before a. Failures
  // are ignored, so a folder that something else has put a file in stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
  made.clear();
}

// Walks to the folder of the last name, making missing folders on the way.
// On failure the folders made so far are removed again.
std::expected<sys::Fd, OpenError> walk_making(int root, const std::vector<std::string>& names, const Guard& guard,
                                         std::vector<MadeFolder>& made) {
  // A duplicate, because `cur` is replaced at each step and closes what it held; the caller's root
  // descriptor must stay open.
  auto cur = dup_fd(root);
  if (!cur) return std::unexpected(OpenError::io_error(cur.error()));
  if (guard(cur->get())) return std::unexpected(OpenError::engine_owned());
  std::string prefix;
  auto fail = [&](OpenError e) -> std::expected<sys::Fd, OpenError> {
    remove_made(made);
    return std::unexpected(std::move(e));
  };
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string& name = names[i];
    auto next = open_dir_nofollow(root, prefix, cur->get(), name);
    if (!next && next.error().is_not_found()) {
      if (mkdirat(cur->get(), name.c_str(), 0777) == 0) {
        auto holder = dup_fd(cur->get());
        if (!holder) return fail(OpenError::io_error(holder.error()));
        made.push_back({std::move(*holder), name, prefix.empty() ? name : prefix + "/" + name});
      } else if (errno != EEXIST) {
        return fail(open_error(last_error()));
      }
      // Opened through the same check as an existing folder, because the name may be a link or a
      // plain file by now.
      next = open_dir_nofollow(root, prefix, cur->get(), name);
    }
    if (!next) return fail(next.error());
    if (guard(next->get())) return fail(OpenError::engine_owned());
    if (!prefix.empty()) prefix += '/';
    prefix += name;
    *cur = std::move(*next);
  }
  return std::move(*cur);
}

}  // namespace

std::expected<void, SysError> write_all(int fd, std::string_view bytes) {
  if (auto w = sys::os().write_all(fd, bytes); !w) return std::unexpected(step_error(w.error()));
  return {};
}

std::expected<void, SysError> full_sync(int fd) {
  if (auto s = sys::os().sync_file(fd); !s) return std::unexpected(step_error(s.error()));
  return {};
}

std::expected<std::array<uint64_t, 2>, SysError> random_temp_bits() {
  std::array<uint64_t, 2> bits{};
  if (auto r = sys::os().random_bytes({reinterpret_cast<unsigned char*>(bits.data()), sizeof bits}); !r)
    return std::unexpected(SysError::from_errno(r.error()));
  return bits;
}

// Returns a new, empty file open for writing. A name already taken leads to a fresh draw, up to
// kTempAttempts tries in all, and then the last error is returned. An interrupted open uses up a
// try too.
std::expected<Temp, SysError> create_temp(int dir, const TempNameSource& draw) {
  SysError last;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    auto bits = draw();
    if (!bits) return std::unexpected(bits.error());
    // Zero padding gives the same length for any draw: the prefix and 32 hex digits. Bits {1, 2}
    // end in 00000000000000010000000000000002.
    std::string name = fmt::format("{}{:016x}{:016x}", kTempPrefix, (*bits)[0], (*bits)[1]);
    // O_EXCL makes the open fail if the name exists in any form, a link included, so an existing
    // file is never written to.
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return Temp{std::move(name), sys::Fd(fd)};
    last = last_error();
    if (last.os_code == EINTR) continue;
    if (last.os_code != EEXIST) return std::unexpected(last);
  }
  return std::unexpected(last);
}

// An absent name is a success with an empty Look, while a target that may not be replaced or
// removed is an error. Callers must therefore test both the result and the Look inside it.
std::expected<Look, OpenError> look_at_name(int root, std::string_view rel, int parent, const std::string& name) {
  int fd = open_name(parent, name, kReadFlags);
  if (fd >= 0) {
    sys::Fd file(fd);
    auto meta = metadata_of(fd);
    if (!meta) return std::unexpected(OpenError::io_error(meta.error()));
    if (meta->type != FileType::Regular) return std::unexpected(OpenError::not_file());
    // A rename over one of two names would leave the other with the old bytes, so a count of 2 is
    // already refused.
    if (meta->links >= 2) return std::unexpected(OpenError::hard_links(meta->links));
    return Look(*meta);
  }
  SysError err = last_error();
  if (err.kind == ErrorKind::NotFound) return Look{};
  if (is_link_name(parent, name)) {
    // The link is followed only to choose the error: one that leads out reports outside_root, and
    // one that stays inside or dangles reports symlink. It is refused either way.
    auto st = stat_beneath(root, rel, true);
    if (!st && open_error(st.error()).kind == OpenError::Kind::OutsideRoot)
      return std::unexpected(OpenError::outside_root());
    return std::unexpected(OpenError::symlink());
  }
  return std::unexpected(open_error(err));
}

// On success the temporary and the made folders stay on disk and the target is still as it was.
// The caller then owns both names in the result. On an error nothing is handed over for it to
// clean up.
std::expected<StagedWrite, OpenError> stage_write_in(int root, std::string_view rel, std::string_view bytes,
                                                     const Guard& guard) {
  auto names = name_steps(rel);
  if (names.empty()) return std::unexpected(names_no_file());
  if (auto ok = check_name(rel); !ok) return std::unexpected(ok.error());
  std::vector<MadeFolder> made;
  auto dir = walk_making(root, names, guard, made);
  if (!dir) return std::unexpected(dir.error());
  auto fail = [&](OpenError e) -> std::expected<StagedWrite, OpenError> {
    remove_made(made);
    return std::unexpected(std::move(e));
  };
  auto target = look_at_name(root, rel, dir->get(), names.back());
  if (!target) return fail(target.error());
  if (*target && (*target)->readonly) return fail(read_only());
  auto temp = create_temp(dir->get());
  if (!temp) return fail(open_error(temp.error()));
  if (auto ok = fill_temp(temp->file.get(), bytes, *target); !ok) {
    // The temporary has to go before `fail` runs, as a made folder that still holds it could not
    // be removed.
    unlinkat(dir->get(), temp->name.c_str(), 0);
    return fail(OpenError::io_error(ok.error()));
  }
  StagedWrite staged{temp->name, {}};
  for (auto& m : made) staged.made.push_back(m.rel);
  return staged;
}

// Changes nothing on disk. It only tells whether a later commit would be refused; a missing file
// or folder passes, since there is nothing left to delete.
std::expected<void, OpenError> stage_delete_in(int root, std::string_view rel, const Guard& guard) {
  auto parent = parent_nofollow(root, rel, guard);
  if (!parent) {
    if (parent.error().is_not_found()) return {};
    return std::unexpected(parent.error());
  }
  auto names = name_steps(rel);
  if (names.empty()) return std::unexpected(names_no_file());
  auto target = look_at_name(root, rel, parent->get(), names.back());
  if (!target) return std::unexpected(target.error());
  return {};
}

// With a temporary this finishes a write, and without one it deletes. The checks made at staging
// are made again, because the tree may have changed in between.
CommitOutcome commit_staged_in(int root, std::string_view rel, const std::optional<std::string>& temp,
                               const Guard& guard) {
  using S = CommitOutcome::Status;
  auto names = name_steps(rel);
  if (names.empty()) return {S::Failed, names_no_file()};
  auto parent = parent_nofollow(root, rel, guard);
  if (!parent) {
    auto kind = parent.error().kind;
    // The folder can no longer be reached without following a link, so the temporary cannot be
    // reached either and stays where it is.
    if (kind == OpenError::Kind::OutsideRoot || kind == OpenError::Kind::Symlink) return {S::Skipped, parent.error()};
    if (!temp && parent.error().is_not_found()) return {S::Deleted, {}};
    return {S::Failed, parent.error()};
  }
  int dir = parent->get();
  const std::string& name = names.back();
  auto drop_temp = [&] {
    if (temp) unlinkat(dir, temp->c_str(), 0);
  };
  auto target = look_at_name(root, rel, dir, name);
  if (!target) {
    drop_temp();
    auto kind = target.error().kind;
    bool skip = kind == OpenError::Kind::OutsideRoot || kind == OpenError::Kind::Symlink ||
                kind == OpenError::Kind::HardLinks;
    return {skip ? S::Skipped : S::Failed, target.error()};
  }
  if (temp) {
    // Both names are in the same folder, so the rename stays on one file system and swaps the file
    // in a single step. A reader finds the old file or the complete new one.
    if (auto moved = sys::os().rename_at(dir, temp->c_str(), dir, name.c_str(), 0); !moved) {
      OpenError e = open_error(SysError::from_errno(moved.error()));
      drop_temp();
      return {S::Failed, e};
    }
    sync_dir(dir);
    return {S::Restored, {}};
  }
  if (unlinkat(dir, name.c_str(), 0) == 0) {
    sync_dir(dir);
    return {S::Deleted, {}};
  }
  // The name was already absent, which is the result a delete asks for.
  if (errno == ENOENT) return {S::Deleted, {}};
  return {S::Failed, open_error(last_error())};
}

void discard_staged_in(int root, std::string_view rel, const std::string& temp) {
  auto parent = parent_nofollow(root, rel, never_guard);
  if (parent) unlinkat(parent->get(), temp.c_str(), 0);
}

void remove_made_in(int root, const std::vector<std::string>& made) {
  // Staging lists outer folders first, so the list is run backwards. Each path is resolved from
  // the root again, and one that is now unreachable or not empty is passed over.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    auto parent = parent_nofollow(root, *it, never_guard);
    auto names = name_steps(*it);
    if (parent && !names.empty()) unlinkat(parent->get(), names.back().c_str(), AT_REMOVEDIR);
  }
}

// Stages and commits in one call, keeping the folder's descriptor from the first check to the
// rename. Returns the metadata of the new file and, if there was one, of the file it replaced.
std::expected<Replaced, OpenError> replace_mkdir_guarded(const std::string& root, std::string_view rel,
                                                         std::string_view bytes, const Guard& guard) {
  if (auto ok = check_name(rel); !ok) return std::unexpected(ok.error());
  auto names = name_steps(rel);
  if (names.empty()) return std::unexpected(names_no_file());
  int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0) return std::unexpected(OpenError::io_error(last_error()));
  sys::Fd root_fd(rfd);
  std::vector<MadeFolder> made;
  auto dir = walk_making(rfd, names, guard, made);
  if (!dir) return std::unexpected(dir.error());
  auto fail = [&](OpenError e) -> std::expected<Replaced, OpenError> {
    remove_made(made);
    return std::unexpected(std::move(e));
  };
  const std::string& name = names.back();
  Look previous;
  int fd = open_name(dir->get(), name, kReadFlags);
  if (fd >= 0) {
    sys::Fd old(fd);
    auto meta = metadata_of(fd);
    if (!meta) return fail(OpenError::io_error(meta.error()));
    if (meta->type != FileType::Regular) return fail(OpenError::not_file());
    if (meta->links >= 2) return fail(OpenError::hard_links(meta->links));
    if (meta->readonly) return fail(read_only());
    previous = *meta;
  } else if (errno != ENOENT) {
    return fail(open_error(last_error()));
  }
  auto temp = create_temp(dir->get());
  if (!temp) return fail(open_error(temp.error()));
  auto drop = [&](OpenError e) {
    unlinkat(dir->get(), temp->name.c_str(), 0);
    return fail(std::move(e));
  };
  if (auto ok = fill_temp(temp->file.get(), bytes, previous); !ok) return drop(OpenError::io_error(ok.error()));
  // Taken from the open temporary before the rename. A rename keeps the inode, so the identity
  // read here is that of the file found at the target afterwards.
  auto fresh = metadata_of(temp->file.get());
  if (!fresh) return drop(OpenError::io_error(fresh.error()));
  if (auto moved = sys::os().rename_at(dir->get(), temp->name.c_str(), dir->get(), name.c_str(), 0); !moved)
    return drop(open_error(SysError::from_errno(moved.error())));
  sync_dir(dir->get());
  return Replaced{*fresh, previous};
}

std::expected<Replaced, OpenError> replace_mkdir(const std::string& root, std::string_view rel,
                                                 std::string_view bytes) {
  return replace_mkdir_guarded(root, rel, bytes, never_guard);
}

void sync_dir(int dir) { (void)sys::os().sync_file(dir); }

}  // namespace qv::beneath
