/*
 * Makes a uniquely named folder in a base, takes a shared lock on it as a lease, and removes it
 * with its contents on destruction. Each creation first sweeps old unleased folders from the same
 * base.
 */
#include "qv-py/run/rundir/temp_run_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "qv-py/run/rundir/stale_run_dirs.h"
#include "qv-sys/os.h"

namespace qv::rundir {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_counter{0};

std::uint64_t wall_ns() {
  auto since = sys::os().wall_clock().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::expected<TempRunDir, RunError> TempRunDir::create_in(const fs::path& base) {
  sweep_stale_run_dirs(base);
  // The sweep for ended engines parses this form, so its fields and their order matter; the
  // counter separates folders made at the same clock reading.
  fs::path p = base / ("quorvel-run-" + std::to_string(::getpid()) + "-" + std::to_string(wall_ns()) + "-" +
                       std::to_string(g_counter.fetch_add(1)));
  if (::mkdir(p.c_str(), 0700) != 0) return std::unexpected(RunError::io("create a run folder in " + base.string(), errno));
  sys::Fd lease(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lease.get() < 0 || ::flock(lease.get(), LOCK_SH) != 0) {
    // Saved before rmdir, which could replace the reason for the failure.
    const int err = errno;
    ::rmdir(p.c_str());
    return std::unexpected(RunError::io("lease the run folder " + p.string(), err));
  }
  return TempRunDir(std::move(p), std::move(lease));
}

std::expected<TempRunDir, RunError> TempRunDir::create() { return create_in(sys::os().temp_folder()); }

TempRunDir::~TempRunDir() {
  // A moved-from object has an empty path and must not remove the folder that its successor owns.
  if (path_.empty()) return;
  std::error_code ec;
  // lease_ is closed only after this body, so the lock is held until the removal is done.
  fs::remove_all(path_, ec);  // links are removed, never followed
}

}  // namespace qv::rundir
