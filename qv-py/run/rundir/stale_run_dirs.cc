#include "qv-py/run/rundir/stale_run_dirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "qv-py/run/rundir/private_dir.h"
#include "qv-sys/fd.h"
#include "qv-sys/os.h"

namespace qv::rundir {

namespace fs = std::filesystem;

void sweep_stale_run_dirs(const fs::path& base, std::chrono::seconds age) {
  sys::Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  auto listed = names(dir.get());
  if (!listed) return;
  const auto now = sys::os().wall_clock();
  for (const std::string& name : *listed) {
    if (!name.starts_with("quorvel-run-")) continue;
    sys::Fd entry(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) continue;
    struct stat st;
    if (::fstat(entry.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - changed < age) continue;
    // Held until the folder is gone, so that nobody leases it meanwhile.
    if (::flock(entry.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ec;
    fs::remove_all(base / name, ec);  // links inside are removed, never followed
  }
}

}  // namespace qv::rundir
