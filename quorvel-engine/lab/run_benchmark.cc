#include "quorvel-engine/lab/run_benchmark.h"

#include <limits>

#include "quorvel-engine/data/bench_source.h"
#include "quorvel-engine/lab/returns_capped.h"

namespace qv::lab {

namespace {
// The returns file's own 8 MiB cap bounds how many dates there can be.
constexpr std::uint64_t kAnyCount = std::numeric_limits<std::uint64_t>::max();
}  // namespace

LabExtras benchmark_extras(const Journal& journal, const std::string& root, const JournalEntry& entry, KeptLoad& kept) {
  LabExtras extras;
  auto returns = returns_capped(journal, entry.run_id, kAnyCount);
  if (!returns) return extras;
  auto bench = bench_source::benchmark_for(root, entry, returns->returns, kept);
  if (bench)
    extras.benchmark = std::move(*bench);
  else
    extras.benchmark_note = std::move(bench.error());
  return extras;
}

}  // namespace qv::lab
