/*
 * Opens and stats paths beneath a folder descriptor by one of two routes that share one contract.
 * open_beneath tries the kernel's openat2 first and falls back to walk, which takes the path apart
 * and holds a descriptor for each folder it enters. Two process-wide flags pick the route: one is
 * set by force_component_walk, the other by the first call that finds openat2 unusable.
 * stat_beneath goes through open_beneath, so it follows the same route and the same rules.
 */
#include "qv-py/fs/beneath_resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "qv-py/fs/beneath_name.h"

namespace qv::beneath {

namespace {

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_no_openat2{false};

// Counted over one whole walk, not per component: the 40th link is still expanded and the 41st
// gives ELOOP. This is what ends a link that points at itself.
constexpr int kMaxLinkExpansions = 40;

// Returns the descriptor, -1 with errno set, or -2 when the kernel lacks openat2.
int try_openat2(int dir, const std::string& rel, int flags, mode_t mode, bool follow) {
  struct open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (follow ? 0 : RESOLVE_NO_SYMLINKS);
  for (int attempt = 0;; ++attempt) {
    long fd = syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a concurrent rename made the kernel unsure about a `..`; retry.
    if (errno == EAGAIN && attempt < 16) continue;
    if (errno == EINTR) continue;
    // Neither answer says anything about the path itself, so the caller may still resolve it by
    // walking. The other errors are final and are reported from errno.
    if (errno == ENOSYS || errno == E2BIG) return -2;
    return -1;
  }
}

// Puts the steps of a link's target ahead of those still to come. With "f" left to do and a link
// to "x/y", the queue becomes x, y, f.
void push_front_target(std::deque<WalkStep>& steps, std::string_view target) {
  std::vector<WalkStep> parts = walk_steps(target);
  steps.insert(steps.begin(), parts.begin(), parts.end());
}

std::expected<std::string, SysError> read_link(int dir, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_error());
    // readlinkat cuts a long target short without an error, so a completely full buffer may hold
    // only part of it. A result of 256 bytes in the first buffer is therefore read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The walk: one component at a time, each opened with O_NOFOLLOW relative to
// the folder before it, `..` popping the stack of folders walked.
std::expected<sys::Fd, SysError> walk(int dir, std::string_view rel, int flags, mode_t mode, bool follow) {
  if (!rel.empty() && rel.front() == '/') return std::unexpected(SysError::from_errno(EXDEV));
  std::deque<WalkStep> steps;
  push_front_target(steps, rel);
  if (steps.empty()) steps.push_back({false, "."});
  std::vector<sys::Fd> stack;  // folders entered below `dir`
  // The folder the next name is looked up in. The descriptor is only borrowed: `dir` stays the
  // caller's, and the others close when they leave the stack.
  auto top = [&] { return stack.empty() ? dir : stack.back().get(); };
  int expansions = 0;

  auto expand = [&](const std::string& name) -> std::expected<void, SysError> {
    if (!follow) return std::unexpected(SysError::from_errno(ELOOP));
    if (++expansions > kMaxLinkExpansions) return std::unexpected(SysError::from_errno(ELOOP));
    // The target is read relative to the folder that holds the link, and its steps then run from
    // that same folder, because the link itself was never pushed on the stack.
    auto target = read_link(top(), name);
    if (!target) return std::unexpected(target.error());
    if (target->empty()) return std::unexpected(SysError::from_errno(ENOENT));
    if (target->front() == '/') return std::unexpected(SysError::from_errno(EXDEV));
    push_front_target(steps, *target);
    return {};
  };

  while (!steps.empty()) {
    WalkStep step = std::move(steps.front());
    steps.pop_front();
    if (step.parent) {
      // An empty stack means the walk stands at `dir`, so one more `..` would leave it. In
      // "sub/../../outside" the first `..` pops sub and the second ends here with EXDEV.
      if (stack.empty()) return std::unexpected(SysError::from_errno(EXDEV));
      stack.pop_back();
      // A path that ends in `..` still has to open something with the caller's flags, so the
      // folder just returned to is opened as ".".
      if (steps.empty()) steps.push_back({false, "."});
      continue;
    }
    if (!steps.empty()) {
      // O_PATH with O_NOFOLLOW opens a link as itself instead of failing, so the fstat below
      // judges the very object that would be entered, even if the name is swapped meanwhile.
      int fd = openat(top(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::unexpected(last_error());
      sys::Fd held(fd);
      struct stat st;
      if (fstat(fd, &st) != 0) return std::unexpected(last_error());
      if (S_ISLNK(st.st_mode)) {
        if (auto ok = expand(step.name); !ok) return std::unexpected(ok.error());
        continue;
      }
      if (!S_ISDIR(st.st_mode)) return std::unexpected(SysError::from_errno(ENOTDIR));
      stack.push_back(std::move(held));
      continue;
    }
    int fd;
    do fd = openat(top(), step.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // O_NOFOLLOW on a link answers ELOOP, or ENOTDIR when O_DIRECTORY is asked.
      SysError err = last_error();
      struct stat st;
      bool link = (err.os_code == ELOOP || err.os_code == ENOTDIR) &&
                  fstatat(top(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      if (!link) return std::unexpected(err);
      if (auto ok = expand(step.name); !ok) return std::unexpected(ok.error());
      continue;
    }
    sys::Fd held(fd);
    // With O_PATH the open above succeeds on a link, so the ELOOP branch never sees it. The type
    // has to be checked here for the link to be followed.
    if (follow && (flags & O_PATH)) {
      struct stat st;
      if (fstat(fd, &st) != 0) return std::unexpected(last_error());
      if (S_ISLNK(st.st_mode)) {
        held.reset();
        if (auto ok = expand(step.name); !ok) return std::unexpected(ok.error());
        continue;
      }
    }
    return held;
  }
  return std::unexpected(SysError::from_errno(ENOENT));
}

}  // namespace

void force_component_walk(bool on) { g_force_walk = on; }

std::expected<sys::Fd, SysError> open_beneath(int dir, std::string_view rel, int flags, mode_t mode, bool follow) {
  flags |= O_CLOEXEC;
  // Lets a final link open as itself when O_PATH is asked for, even under RESOLVE_NO_SYMLINKS.
  // With other flags it fails with ELOOP.
  if (!follow) flags |= O_NOFOLLOW;
  if (!g_force_walk && !g_no_openat2) {
    std::string path(rel.empty() ? "." : rel);
    int fd = try_openat2(dir, path, flags, mode, follow);
    if (fd >= 0) return sys::Fd(fd);
    if (fd == -1) return std::unexpected(last_error());
    // Remembered for the life of the process, so later calls go straight to the walk without
    // another failing system call.
    g_no_openat2 = true;
  }
  return walk(dir, rel, flags, mode, follow);
}

std::expected<struct stat, SysError> stat_beneath(int dir, std::string_view rel, bool follow) {
  // O_PATH needs no read permission on the file and does not open a device or pipe for I/O, yet
  // fstat works on the descriptor.
  auto fd = open_beneath(dir, rel, O_PATH | (follow ? 0 : O_NOFOLLOW), 0, follow);
  if (!fd) return std::unexpected(fd.error());
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return std::unexpected(last_error());
  return st;
}

std::expected<sys::Fd, SysError> dup_fd(int fd) {
  int d = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return std::unexpected(last_error());
  return sys::Fd(d);
}

}  // namespace qv::beneath
