// Whether each run's returns file is still the one its journal line
// recorded, and whether a run's line can be checked at all.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/returns_seen.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-sys/file_stamp.h"
#include "qv-sys/os.h"
#include "qv-sys/os_error.h"
#include "qv-sys/parallel.h"

namespace qv {

namespace {

// A look is too little work to be a task of its own.
constexpr std::size_t kRunsPerChunk = 1024;

// What a look at one run's returns file found without reading it: a fault,
// the verdict on the same bytes read before, or that it must be read.
struct Look {
  std::optional<std::string> fault;
  sys::FileStamp stamp;
  bool read = false;
};

// The returns folder, for looking at its files by name; none when it cannot
// be opened, and each file is then looked at by its path.
std::optional<sys::Fd> folder_handle(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return sys::Fd(fd);
}

// lstat of the returns file of a run whose id is an id, through the
// folder's handle when there is one; 0 or the errno value.
int look_at(const std::optional<sys::Fd>& dir, const std::filesystem::path& folder, std::string_view run_id,
            struct stat& st) {
  constexpr std::string_view kSuffix = ".parquet";
  char name[64] = {};
  run_id.copy(name, run_id.size());
  kSuffix.copy(name + run_id.size(), kSuffix.size());
  const int done = dir ? ::fstatat(dir->get(), name, &st, AT_SYMLINK_NOFOLLOW) : ::lstat((folder / name).c_str(), &st);
  return done == 0 ? 0 : errno;
}

bool same_text(std::string_view text, std::span<const char> kept) {
  return text == std::string_view(kept.data(), kept.size());
}

Look look(const std::optional<sys::Fd>& dir, const std::filesystem::path& folder, const chain::ScannedRun& run,
          const chain::SeenFolder& seen) {
  Look out;
  if (!run.ret) return out;
  const std::string& id = run.entry.run_id;
  if (!chain::is_id(id)) {
    out.fault = "its run id is not an id";
    return out;
  }
  struct stat st;
  if (const int err = look_at(dir, folder, id, st); err != 0) {
    out.fault = sys::os_error_text(err);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.fault = "it is not a regular file";
    return out;
  }
  out.stamp = sys::FileStamp::of(st);
  if (const chain::SeenFile* known = seen.find(id);
      known != nullptr && known->stamp == out.stamp && same_text(*run.ret, known->ret)) {
    if (!known->matches) out.fault = "it does not match the run's returns hash";
    return out;
  }
  out.read = true;
  return out;
}

// Why the run's regular returns file fails its recorded hash, or none, read
// whole; whether its bytes were read and hashed; the returns when they match.
struct ReadFault {
  std::optional<std::string> fault;
  bool hashed = false;
  std::optional<Returns> matching;
};

ReadFault read_fault(const std::filesystem::path& path, const chain::ScannedRun& run) {
  auto returns = Returns::read_parquet(path);
  if (!returns) return {returns.error().display(), false, std::nullopt};
  auto hash = chain::returns_hash(*returns);
  if (!hash || *hash != *run.ret) return {"it does not match the run's returns hash", true, std::nullopt};
  return {std::nullopt, true, std::move(*returns)};
}

// Each file is looked at and, unless it is the version already read for the
// same hash, read and hashed, on every core; the answers keep the runs'
// order. A full check (every run of the journal) also forgets the files of
// runs the journal no longer holds. The returns read and found matching of
// the runs marked in `hand_on` (when given) go into `handed`, in the same order.
std::vector<std::optional<std::string>> faults_of(const std::filesystem::path& folder,
                                                  std::span<const chain::ScannedRun* const> runs, bool full,
                                                  const std::vector<char>* hand_on = nullptr,
                                                  std::vector<std::optional<Returns>>* handed = nullptr) {
  const auto looked = sys::os().wall_clock();
  const std::optional<sys::Fd> dir = folder_handle(folder);
  const std::shared_ptr<chain::SeenFolder> seen = chain::seen_in(folder);
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Look> looks(runs.size());
  {
    std::shared_lock reading(seen->lock);
    sys::parallel_for_chunked(runs.size(), kRunsPerChunk, workers,
                              [&](std::size_t i) { looks[i] = look(dir, folder, *runs[i], *seen); });
  }

  std::vector<std::size_t> unread;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (looks[i].read) unread.push_back(i);
  std::vector<char> keep(unread.size(), 0);
  sys::parallel_for_throwing(unread.size(), workers, [&](std::size_t u) {
    const chain::ScannedRun& run = *runs[unread[u]];
    Look& look = looks[unread[u]];
    auto [fault, hashed, matching] = read_fault(folder / (run.entry.run_id + ".parquet"), run);
    look.fault = std::move(fault);
    if (hand_on && (*hand_on)[unread[u]]) (*handed)[unread[u]] = std::move(matching);
    // Kept only when nothing changed while the file was read.
    struct stat st;
    keep[u] = hashed && run.ret->size() == chain::SeenFolder::kRetChars &&
              look_at(dir, folder, run.entry.run_id, st) == 0 && sys::FileStamp::of(st) == look.stamp &&
              look.stamp.settled_before(looked);
  });

  {
    std::unique_lock writing(seen->lock);
    for (std::size_t u = 0; u < unread.size(); ++u) {
      if (!keep[u]) continue;
      const chain::ScannedRun& run = *runs[unread[u]];
      chain::SeenFile file{.stamp = looks[unread[u]].stamp, .matches = !looks[unread[u]].fault};
      run.entry.run_id.copy(file.id.data(), file.id.size());
      run.ret->copy(file.ret.data(), file.ret.size());
      seen->put(file);
    }
    if (full && seen->size() > 2 * runs.size() + kRunsPerChunk) {
      std::vector<std::string_view> ids;
      ids.reserve(runs.size());
      for (const chain::ScannedRun* run : runs) ids.push_back(run->entry.run_id);
      seen->keep_only(ids);
    }
  }
  std::vector<std::optional<std::string>> faults(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) faults[i] = std::move(looks[i].fault);
  return faults;
}

std::vector<const chain::ScannedRun*> every_run(const chain::Scan& scan) {
  std::vector<const chain::ScannedRun*> all;
  all.reserve(scan.runs.size());
  for (const auto& run : scan.runs) all.push_back(&run);
  return all;
}

chain::Problem returns_problem(const chain::ScannedRun& run, const std::string& fault) {
  return {chain::ProblemKind::ReturnsChanged, std::nullopt,
          fmt::format("returns file of run {} ({}): {}", run.run_no, run.entry.run_id, fault)};
}

}  // namespace

std::vector<chain::Problem> Journal::returns_problems(std::span<const chain::ScannedRun* const> runs) const {
  const auto faults = faults_of(returns_folder(), runs, false);
  std::vector<chain::Problem> out;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (faults[i]) out.push_back(returns_problem(*runs[i], *faults[i]));
  return out;
}

std::vector<chain::Problem> Journal::all_returns_problems(const chain::Scan& scan) const {
  const auto all = every_run(scan);
  const auto faults = faults_of(returns_folder(), all, true);
  std::vector<chain::Problem> out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (faults[i]) out.push_back(returns_problem(*all[i], *faults[i]));
  return out;
}

void Journal::check_returns(chain::Scan& scan) const {
  for (auto& problem : all_returns_problems(scan)) scan.problems.push_back(std::move(problem));
}

std::vector<std::optional<Returns>> Journal::check_returns(chain::Scan& scan, const std::vector<char>& keep) const {
  const auto all = every_run(scan);
  std::vector<std::optional<Returns>> handed(all.size());
  const auto faults = faults_of(returns_folder(), all, true, &keep, &handed);
  for (std::size_t i = 0; i < all.size(); ++i)
    if (faults[i]) scan.problems.push_back(returns_problem(*all[i], *faults[i]));
  return handed;
}

std::expected<bool, JournalError> Journal::run_checkable(const std::string& run_id) const {
  auto held = held_scan(std::nullopt);
  if (!held) return std::unexpected(held.error());
  const chain::Scan& scan = held->kept.scan();
  if (!scan.anchor) return false;
  const chain::ScannedRun* run = scan.find_run(run_id);
  if (run == nullptr || !run->seq) return false;
  for (const auto& p : scan.problems)
    if (p.kind != chain::ProblemKind::EditedBefore) return false;
  const chain::Anchor& anchor = *scan.anchor;
  if (anchors_ && anchor.imported && *run->seq <= *anchor.imported) return false;
  if (anchor.edited && (!anchor.edited_seq || *run->seq <= *anchor.edited_seq)) return false;
  return true;
}

}  // namespace qv
