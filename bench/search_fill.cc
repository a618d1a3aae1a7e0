// Writes a project journal whose every run is a trial on one data file, as
// a long search would leave it: TRIALS runs through the journal's append,
// spread over 10 strategy files, each with its own seeded returns over
// PERIODS days. Prints the id of the last run of the first file.
// Usage: search-fill ROOT ANCHORS TRIALS PERIODS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "qv-journal/journal/journal.h"
#include "qv-journal/store/chain_hash.h"

namespace {

using namespace qv;
using pyjson::PyJson;

constexpr int kFiles = 10;
constexpr std::int64_t kDay = 86'400'000'000'000;

NewRun trial(int n, std::size_t periods, const std::string& fingerprint) {
  NewRun run;
  run.ts = 1700000000.0 + n;
  run.params = {{"k", PyJson::from(n / kFiles)}};
  run.code = "def strategy(prices, k=0):\n    return prices * 0.0 + " + std::to_string(n % kFiles) + "\n";
  run.file = "s" + std::to_string(n % kFiles) + ".py";
  run.structure_hash = chain::sha("structure " + std::to_string(n % kFiles));
  run.data_fingerprint = fingerprint;
  run.periods_per_year = 252;
  std::mt19937_64 draw(static_cast<std::uint64_t>(n) + 1);
  std::normal_distribution<double> noise(0.0002, 0.01);
  TimestampIndex days;
  for (std::size_t t = 0; t < periods; ++t) {
    run.returns.values.push_back(noise(draw));
    days.values.push_back((18000 + static_cast<std::int64_t>(t)) * kDay);
  }
  run.returns.index = std::move(days);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: search-fill ROOT ANCHORS TRIALS PERIODS\n");
    return 2;
  }
  const int trials = std::atoi(argv[3]);
  const auto periods = static_cast<std::size_t>(std::strtoull(argv[4], nullptr, 10));
  const Journal journal{std::filesystem::path(argv[1]), std::filesystem::path(argv[2])};
  if (!journal.check_paths(true)) return 1;
  const std::string fingerprint = chain::sha("the data file");
  std::string last;
  for (int n = 0; n < trials; ++n) {
    auto appended = journal.append(trial(n, periods, fingerprint), std::nullopt);
    if (!appended) {
      std::fprintf(stderr, "search-fill: %s\n", appended.error().display().c_str());
      return 1;
    }
    if (n % kFiles == 0) last = appended->entry.run_id;
  }
  std::printf("%s\n", last.c_str());
  return 0;
}
