/*
 * Finds the run folders whose owner is gone and removes them. A folder is kept if its lease can be
 * read and names a live process; otherwise its modification time decides. run_lease makes the pair
 * of process id and start stamp, and lease_holds compares it with what the system reports now.
 */
#include "qv-journal/vault/run_sweep.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "qv-journal/chains/shot_line.h"
#include "qv-journal/store/chain_files.h"
#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-sys/os.h"
#include "qv-sys/process_stamp.h"
#include "qv-sys/utf8.h"

namespace qv::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kUnleasedAge{600};
// Even with both numbers at their maximum a lease takes 47 bytes, so the cap only limits how much
// of a wrong file is read.
constexpr size_t kLeaseCap = 4096;

// Old enough to be no run in the making: modified more than 600 s ago.
bool stale(const fs::path& folder) {
  struct stat st;
  // A folder that can't be examined counts as young and stays.
  if (::lstat(folder.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = sys::os().wall_clock();
  // Exactly 600 s is still young, and so is a time in the future.
  return now > modified && now - modified > kUnleasedAge;
}

bool leased(const fs::path& folder) {
  auto text = chain::read_capped(folder / "lease", kLeaseCap);
  // A missing or unreadable lease is no error; the folder is then left to the age test.
  if (!text || !*text) return false;
  auto lease = read_lease(**text);
  return lease && lease_holds(*lease);
}

}  // namespace

std::optional<shots::Lease> read_lease(std::string_view text) {
  auto doc = json::read(text);
  if (!doc) return std::nullopt;
  // The sequence form of the same two members.
  if (doc->is_array()) {
    const auto& items = doc->as_array();
    if (items.size() != 2) return std::nullopt;
    auto pid = json::decode<std::uint32_t>(items[0]);
    auto start = json::decode<std::uint64_t>(items[1]);
    if (!pid || !start) return std::nullopt;
    return shots::Lease{*pid, *start};
  }
  auto lease = json::decode<shots::Lease>(*doc);
  if (!lease) return std::nullopt;
  return *lease;
}

shots::Lease run_lease() {
  shots::Lease lease = shots::Lease::current();
  // Without a stamp the lease carries 0, which lease_holds takes to mean that the process id alone
  // decides.
  lease.start = sys::process_start_stamp(static_cast<pid_t>(lease.pid)).value_or(0);
  return lease;
}

bool lease_holds(const shots::Lease& lease) {
  const auto pid = static_cast<pid_t>(lease.pid);
  // A larger id would turn negative in the cast, 4294967295 into -1 for example, and no longer
  // name one process, so the range is tested before pid is used.
  if (lease.pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()) || !sys::process_exists(pid))
    return false;
  // If the system gives no stamp now but the lease has one, the two differ and the lease doesn't
  // hold.
  return lease.start == 0 || sys::process_start_stamp(pid) == lease.start;
}

void sweep_run_folders(const fs::path& run_base) {
  DIR* dir = ::opendir(run_base.c_str());
  if (!dir) return;
  // Removal waits for the end of the listing, so the base isn't changed while readdir walks it.
  std::vector<fs::path> doomed;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() < 3 || !name.starts_with("vr-") || !sys::is_utf8(name)) continue;
    const fs::path folder = run_base / name;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!leased(folder) && stale(folder)) doomed.push_back(folder);
  }
  ::closedir(dir);
  for (const fs::path& folder : doomed) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace qv::vault
