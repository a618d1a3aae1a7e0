#include "qv-py/run/rundir/stale_run_dirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "qv-py/run/rundir/private_dir.h"
#include "qv-sys/fd.h"
#include "qv-sys/os.h"
#include "qv-sys/process_stamp.h"

namespace qv::rundir {

namespace fs = std::filesystem;

namespace {

using WallTime = std::chrono::system_clock::time_point;

// Removes the folder `name` of `base` when it is one (not a link) of this
// user that `stale` judges so (given its status) and nobody leases; true
// when it went.
template <typename Stale>
bool remove_unleased(int base_fd, const fs::path& base, const std::string& name, Stale stale) {
  sys::Fd entry(::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (entry.get() < 0) return false;
  struct stat st;
  if (::fstat(entry.get(), &st) != 0 || st.st_uid != ::geteuid() || !stale(st)) return false;
  // Held until the folder is gone, so that nobody leases it meanwhile.
  if (::flock(entry.get(), LOCK_EX | LOCK_NB) != 0) return false;
  std::error_code ec;
  fs::remove_all(base / name, ec);  // links inside are removed, never followed
  return !ec;
}

// The maker's process id and the wall time of the making in a name
// "{kind}-{pid}-{ns since 1970}-{counter}".
struct Maker {
  pid_t pid = 0;
  WallTime made;
};

std::optional<Maker> maker_of(std::string_view name, std::string_view kind) {
  if (!name.starts_with(kind) || name.size() <= kind.size() || name[kind.size()] != '-') return std::nullopt;
  const char* p = name.data() + kind.size() + 1;
  const char* end = name.data() + name.size();
  std::uint64_t fields[3];
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, fields[i]);
    if (ec != std::errc() || next == p || (i < 2 ? next == end || *next != '-' : next != end)) return std::nullopt;
    p = next + 1;
  }
  if (fields[0] == 0 || fields[0] > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return Maker{static_cast<pid_t>(fields[0]),
               WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(fields[1])))};
}

}  // namespace

void sweep_stale_run_dirs(const fs::path& base, std::chrono::seconds age) {
  sys::Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  auto listed = names(dir.get());
  if (!listed) return;
  const auto now = sys::os().wall_clock();
  for (const std::string& name : *listed) {
    if (!name.starts_with("quorvel-run-")) continue;
    remove_unleased(dir.get(), base, name, [&](const struct stat& st) {
      const auto changed = WallTime(std::chrono::duration_cast<WallTime::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      return now - changed >= age;
    });
  }
}

std::vector<fs::path> sweep_dead_engines_run_dirs(const fs::path& base, std::initializer_list<std::string_view> kinds) {
  std::vector<fs::path> removed;
  sys::Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return removed;
  auto listed = names(dir.get());
  if (!listed) return removed;
  for (const std::string& name : *listed) {
    for (std::string_view kind : kinds) {
      const auto maker = maker_of(name, kind);
      if (!maker) continue;
      if (remove_unleased(dir.get(), base, name,
                          [&](const struct stat&) { return sys::holder_gone(maker->pid, maker->made); }))
        removed.push_back(base / name);
      break;
    }
  }
  return removed;
}

}  // namespace qv::rundir
