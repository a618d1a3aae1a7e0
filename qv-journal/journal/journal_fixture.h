// Shared pieces of the journal tests: a throwaway folder, whole-file reads
// and writes, a clock ahead of the files, and sample runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/store/journal_error.h"
#include "qv-journal/store/journal_error_print.h"
#include "testing/cc/os_wrapper.h"
#include "testing/cc/temp_dir.h"

namespace qv::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A clock a few seconds ahead of the files: every file stamp is settled at
// once, so only what the kernel stamps tells an edit apart.
class ClockAhead : public OsWrapper {
 public:
  std::chrono::system_clock::time_point wall_clock() override {
    return target().wall_clock() + std::chrono::seconds(5);
  }
};

// A journal run record numbered by `n`: its id and parameters differ per n.
inline JournalEntry journal_entry(int n) {
  JournalEntry e;
  e.run_id = sys::hex(chain::sha(std::to_string(n))).substr(0, 32);
  e.ts = 1700000000 + n;
  e.file = "s.py";
  e.code_hash = chain::sha("code");
  e.structure_hash = "sha256:s";
  e.params = {{"n", pyjson::PyJson::from(n)}};
  e.periods_per_year = 252;
  e.n_obs = 2;
  return e;
}

// A run of a strategy file; `n` keeps the parameters, and so the trial keys,
// of runs apart.
inline NewRun strategy_run(int n) {
  NewRun run;
  run.ts = 1700000000.5 + n;
  run.params = {{"n", pyjson::PyJson::from(n)}};
  run.code = "def weights(data): return 1\n";
  run.file = "strategy.py";
  run.structure_hash = "sha256:structure";
  run.periods_per_year = 252;
  run.returns.values = {0.01, -0.02, 0.03};
  run.returns.index = RangeIndex{0, 1};
  return run;
}

// The smallest run the journal takes, numbered by `n`.
inline NewRun numbered_run(int n) {
  NewRun run;
  run.ts = 1700000000.0 + n;
  run.params = {{"n", pyjson::PyJson::from(n)}};
  run.code = "code";
  run.file = "s.py";
  run.structure_hash = "sha256:s";
  run.periods_per_year = 252;
  run.returns.values = {0.01, 0.02};
  run.returns.index = RangeIndex{0, 1};
  return run;
}

// The run ids of a fresh scan, in journal order; a failed scan fails the test.
inline std::vector<std::string> scanned_run_ids(const Journal& journal) {
  std::vector<std::string> ids;
  auto scan = journal.read_scan(false);
  if (!scan) ADD_FAILURE() << scan.error().display();
  if (scan)
    for (const auto& r : scan->runs) ids.push_back(r.entry.run_id);
  return ids;
}

// "ok" when a fresh verify finds the journal whole; else its first problem or error.
inline std::string verify_text(const Journal& journal) {
  auto report = journal.verify();
  if (!report) return report.error().display();
  if (!report->ok) return report->problems.empty() ? "not ok" : report->problems.front().detail;
  return "ok";
}

}  // namespace qv::testing
