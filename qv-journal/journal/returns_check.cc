// Whether each run's returns file is still the one its journal line
// recorded, and whether a run's line can be checked at all.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_keys.h"

namespace qv {

namespace {

constexpr std::size_t kMaxCheckThreads = 4;
constexpr std::size_t kRunsPerThread = 256;

// Why the run's returns file fails its recorded hash, or none.
std::optional<std::string> returns_fault(const std::filesystem::path& folder, const chain::ScannedRun& run) {
  if (!chain::is_id(run.entry.run_id)) return "its run id is not an id";
  const std::filesystem::path path = folder / (run.entry.run_id + ".parquet");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return JournalError::io(errno).display();
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  auto returns = Returns::read_parquet(path);
  if (!returns) return returns.error().display();
  auto hash = chain::returns_hash(*returns);
  if (!hash || *hash != *run.ret) return "it does not match the run's returns hash";
  return std::nullopt;
}

// Each file is read and hashed on its own, so a large journal's files are
// shared among a few threads; the answers keep the runs' order.
std::vector<std::optional<std::string>> faults_of(const std::filesystem::path& folder,
                                                  std::span<const chain::ScannedRun* const> runs) {
  std::vector<std::optional<std::string>> faults(runs.size());
  std::atomic<std::size_t> next = 0;
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < runs.size();)
        if (runs[i]->ret) faults[i] = returns_fault(folder, *runs[i]);
    } catch (...) {
      std::lock_guard hold(failure_lock);
      if (!failure) failure = std::current_exception();
      next = runs.size();
    }
  };
  const std::size_t threads =
      std::min<std::size_t>({kMaxCheckThreads, std::max(1u, std::thread::hardware_concurrency()),
                             runs.size() / kRunsPerThread + 1});
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  return faults;
}

}  // namespace

std::vector<chain::Problem> Journal::returns_problems(std::span<const chain::ScannedRun* const> runs) const {
  const auto faults = faults_of(returns_folder(), runs);
  std::vector<chain::Problem> out;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (faults[i])
      out.push_back({chain::ProblemKind::ReturnsChanged, std::nullopt,
                     fmt::format("returns file of run {} ({}): {}", runs[i]->run_no, runs[i]->entry.run_id, *faults[i])});
  return out;
}

void Journal::check_returns(chain::Scan& scan) const {
  std::vector<const chain::ScannedRun*> all;
  all.reserve(scan.runs.size());
  for (const auto& run : scan.runs) all.push_back(&run);
  for (auto& problem : returns_problems(all)) scan.problems.push_back(std::move(problem));
}

std::expected<bool, JournalError> Journal::run_checkable(const std::string& run_id) const {
  auto scanned = read_scan(false);
  if (!scanned) return std::unexpected(scanned.error());
  const chain::Scan& scan = *scanned;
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
