/*
 * Makes private folders below an owner-only base and empties them again when their object is
 * dropped. PrivateDir::global() walks down from the home folder with step(), while open_at() takes
 * a caller's base; make() then creates a fresh folder and hands it to a RunDir with its device and
 * inode numbers and two descriptors, one on the folder and one on the base. recheck() and the
 * destructor compare those numbers with what the base's entry names at that moment. Contents are
 * reached through the folder's descriptor, so emptying still works after a rename.
 */
#include "qv-py/run/rundir/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "qv-sys/os.h"
#include "qv-sys/os_error.h"
#include "qv-sys/user_dirs.h"

namespace qv::rundir {

namespace {

// Bounds the recursion of clear_level and the descriptors it keeps open, one per level. The run
// folder is depth 0 and folders down to depth 31 are opened; one that would be depth 32 is moved
// up instead.
constexpr int kMaxOpenDepth = 32;
// Ends the destructor's loop when passes keep finding folders to move aside.
constexpr int kMaxPasses = 1024;

std::atomic<std::uint64_t> g_run_counter{0};
// Shared by all run folders of the process, so two folders moved aside never get the same number.
std::atomic<std::uint64_t> g_deep_counter{0};

std::uint64_t wall_ns() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys::os().wall_clock().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// A non-zero err makes text() describe the system error; own_error leaves it 0 so that text()
// gives the message.
DirError sys_error(int err) { return DirError{err, {}}; }
DirError own_error(std::string m) { return DirError{0, std::move(m)}; }

// c_str() ends at the first NUL, so "a\0b" would silently act on an entry named "a".
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

struct Emptying {
  int top;  // the run folder: moved-aside folders go here
  std::optional<DirError> first;
  void record(DirError e) {
    if (!first) first = std::move(e);
  }
};

// Empties one level; true when this level or one below moved a folder aside.
bool clear_level(int dir, int depth, Emptying& em) {
  // The names are read in full before anything is changed, so a folder moved into em.top during
  // this pass is not in the top level's list and waits for the next pass.
  auto listed = names(dir);
  if (!listed) {
    em.record(sys_error(listed.error()));
    return false;
  }
  bool moved = false;
  for (const auto& name : *listed) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      em.record(sys_error(errno));
      continue;
    }
    // With 40 nested folders, the first pass opens numbers 1 to 31 and renames number 32 into the
    // run folder; the second pass finds it there at depth 1 and reaches number 40 at depth 9.
    if (S_ISDIR(st.st_mode) && depth + 1 < kMaxOpenDepth) {
      ::fchmodat(dir, name.c_str(), 0700, 0);
      // The mode was set to 0700 first because entries of a folder left at 0500 could not be
      // removed by an ordinary user.
      int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        em.record(sys_error(errno));
        continue;
      }
      bool below = clear_level(child, depth + 1, em);
      ::close(child);
      moved = moved || below;
      // A failure is not recorded when something below was moved aside: the true result brings
      // another pass, which meets whatever is left here.
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && !below) em.record(sys_error(errno));
    } else if (S_ISDIR(st.st_mode)) {
      std::string aside = ".quorvel-deep-" + std::to_string(g_deep_counter.fetch_add(1));
      if (auto r = sys::os().rename_at(dir, name.c_str(), em.top, aside.c_str(), 0)) moved = true;
      else em.record(sys_error(r.error()));
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      em.record(sys_error(errno));
    }
  }
  return moved;
}

// Device and inode number together tell one folder from another. While a descriptor holds the
// folder open, its inode number cannot pass to a new one.
std::expected<protocol::DirId, int> identity(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return protocol::DirId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::string DirError::text() const { return err ? sys::os_error_description(err) : message; }

std::string_view kind_word(Kind kind) {
  // Indexed by the value of Kind, so the order must match the enum and a new kind needs its word
  // here.
  static constexpr std::string_view words[] = {"run", "probe", "modules", "audit", "check"};
  return words[static_cast<int>(kind)];
}

std::expected<sys::Fd, int> step(int dir, const std::string& name, bool refuse_links) {
  if (has_nul(name)) return std::unexpected(EINVAL);
  // An existing entry is accepted here; whether it is a folder is settled by the open below.
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse_links ? O_NOFOLLOW : 0);
  int fd = ::openat(dir, name.c_str(), flags);
  if (fd < 0) {
    // Saved before fstatat, which may overwrite errno.
    int err = errno;
    // Linux answers a link under O_DIRECTORY with ENOTDIR; it is a refused link.
    struct stat st;
    if (err == ENOTDIR && refuse_links && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      err = ELOOP;
    return std::unexpected(err);
  }
  return sys::Fd(fd);
}

std::expected<std::vector<std::string>, int> names(int dir) {
  // closedir() closes the descriptor it was given, so the listing runs on a duplicate and the
  // caller's stays open. The minimum of 3 keeps it clear of the standard streams.
  int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int err = errno;
    ::close(dup);
    return std::unexpected(err);
  }
  ::rewinddir(d);
  // The duplicate shares its read position with `dir`; without the rewind, a second listing of the
  // same descriptor would start where the first ended.
  std::vector<std::string> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

std::expected<std::shared_ptr<const PrivateDir>, DirError> PrivateDir::global() {
  static std::mutex mu;
  static std::shared_ptr<const PrivateDir> cell;
  {
    std::lock_guard lock(mu);
    // Only success is stored, so after a failure the next call tries again.
    if (cell) return cell;
  }
  auto base = anchor::base_dir();  // <home>/.config/quorvel
  if (!base || base->parent_path().parent_path().empty())
    return std::unexpected(own_error("this user has no home folder in the password database"));
  // Runs without the lock, so two threads may both get here; the second check under the lock keeps
  // the first result stored and both return that one.
  auto made = in_home(base->parent_path().parent_path());
  if (!made) return std::unexpected(made.error());
  std::lock_guard lock(mu);
  if (!cell) cell = std::make_shared<const PrivateDir>(std::move(*made));  // a loser's descriptor closes here
  return cell;
}

std::expected<PrivateDir, DirError> PrivateDir::in_home(const std::filesystem::path& home) {
  if (home.empty() || !home.is_absolute())
    return std::unexpected(own_error("this user has no home folder in the password database"));
  sys::Fd h(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (h.get() < 0) return std::unexpected(sys_error(errno));
  // ".cache" and "quorvel" may be links to folders elsewhere; only the last step, "run", refuses
  // one.
  auto cache = step(h.get(), ".cache", false);
  if (!cache) return std::unexpected(sys_error(cache.error()));
  auto quorvel = step(cache->get(), "quorvel", false);
  if (!quorvel) return std::unexpected(sys_error(quorvel.error()));
  auto run = step(quorvel->get(), "run", true);
  if (!run) return std::unexpected(sys_error(run.error()));
  std::filesystem::path path = home / ".cache/quorvel/run";
  struct stat st;
  if (::fstat(run->get(), &st) != 0) return std::unexpected(sys_error(errno));
  if (st.st_uid != ::geteuid()) return std::unexpected(own_error(path.string() + " is not owned by this user"));
  // 0755 has group and other bits and is cut to 0700. A mode such as 0500 has none, is left alone
  // and is refused below. The second fstat judges the outcome, so the result of fchmod is not
  // needed.
  if (st.st_mode & 077) ::fchmod(run->get(), 0700);
  if (::fstat(run->get(), &st) != 0) return std::unexpected(sys_error(errno));
  if ((st.st_mode & 07777) != 0700) return std::unexpected(own_error("the private run base is not mode 0700"));
  protocol::DirId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return PrivateDir(std::move(path), id, std::move(*run));
}

std::expected<PrivateDir, DirError> PrivateDir::open_at(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute())
    return std::unexpected(own_error("the run folder base " + path.string() + " is not absolute"));
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(sys_error(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno));
  // Unlike in_home, this repairs nothing: a caller's folder with any group or other permission is
  // refused as it stands.
  if ((st.st_mode & 077) || st.st_uid != ::geteuid())
    return std::unexpected(own_error("the run folder base " + path.string() + " is not this user's private folder"));
  protocol::DirId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return PrivateDir(path, id, std::move(fd));
}

std::expected<RunDir, DirError> PrivateDir::make(Kind kind) const {
  // The sweep in stale_run_dirs.cc reads the process id and time back out of this
  // "{kind}-{pid}-{ns}-{counter}" form, so both must change together.
  std::string name = std::string(kind_word(kind)) + "-" + std::to_string(::getpid()) + "-" + std::to_string(wall_ns()) +
                     "-" + std::to_string(g_run_counter.fetch_add(1));
  // Unlike in step(), an existing entry is an error here, since the folder must be new.
  if (::mkdirat(fd_.get(), name.c_str(), 0700) != 0) return std::unexpected(sys_error(errno));
  sys::Fd dir(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(sys_error(errno));
  ::fchmod(dir.get(), 0700);
  // The fchmod above restores owner bits that the umask may have taken from mkdirat; the status is
  // read afterwards to confirm it.
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return std::unexpected(sys_error(errno));
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
    return std::unexpected(own_error("run folder " + name + " is not this user's private folder"));
  // A folder just made is empty, so any entry means that another one took its name between mkdirat
  // and openat.
  auto listed = names(dir.get());
  if (!listed) return std::unexpected(sys_error(listed.error()));
  if (!listed->empty()) return std::unexpected(own_error("run folder " + name + " was replaced before it was opened"));
  // The run folder gets its own descriptor on the base, so it can outlive the PrivateDir that made
  // it.
  sys::Fd base(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3));
  if (base.get() < 0) return std::unexpected(sys_error(errno));
  protocol::DirId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return RunDir(name, path_ / name, id, std::move(dir), std::move(base));
}

std::expected<void, DirError> RunDir::recheck() const {
  auto own = identity(fd_.get());
  if (!own) return std::unexpected(sys_error(own.error()));
  if (has_nul(name_)) return std::unexpected(sys_error(EINVAL));
  struct stat st;
  if (::fstatat(base_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(sys_error(errno));
  // The open descriptor, the stored identity and the base's entry must all agree. The entry is
  // read without following links, so a link to the right folder fails too.
  bool same = S_ISDIR(st.st_mode) && own->dev == id_.dev && own->ino == id_.ino &&
              static_cast<std::uint64_t>(st.st_dev) == own->dev && static_cast<std::uint64_t>(st.st_ino) == own->ino;
  if (!same) return std::unexpected(own_error("run folder " + name_ + " was moved or replaced"));
  return {};
}

RunDir::~RunDir() {
  // The move constructor is defaulted, so this test alone decides whether a destructor has a
  // folder to empty.
  if (fd_.get() < 0) return;
  Emptying em{fd_.get(), std::nullopt};
  int pass = 0;
  for (;; ++pass) {
    // Errors of a pass that moved something aside are dropped with `round`, because the next pass
    // tries again; only those of the last pass count.
    Emptying round{fd_.get(), std::nullopt};
    bool moved = clear_level(fd_.get(), 0, round);
    if (!moved) {
      if (round.first) em.record(*round.first);
      break;
    }
    if (pass + 1 >= kMaxPasses) {
      em.record(own_error("the run folder is nested too deep to empty"));
      break;
    }
  }
  std::optional<DirError> later;
  struct stat st;
  // The name is removed only while it still stands for this folder; a replacement under the same
  // name is left alone.
  if (::fstatat(base_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      static_cast<std::uint64_t>(st.st_dev) != id_.dev || static_cast<std::uint64_t>(st.st_ino) != id_.ino) {
    later = own_error("the base's entry no longer names this folder");
  } else if (::unlinkat(base_.get(), name_.c_str(), AT_REMOVEDIR) != 0) {
    later = sys_error(errno);
  }
  // An emptying error comes first, as it usually explains why the folder itself could not be
  // removed.
  std::optional<DirError> report = em.first ? em.first : later;
  if (report)
    std::fprintf(stderr, "qv-py: run folder %s was not fully removed: %s\n", path_.c_str(), report->text().c_str());
}

}  // namespace qv::rundir
