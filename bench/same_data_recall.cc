// The row-order probe's links against the full count of every offset, on
// copies of Student-t markets (qv-journal/ledger/copy_corpus.h): for each
// case an earlier dataset's family entries and a later dataset made from
// the same market rows, or from other rows of a correlated market. Prints
// one line per case:
//   symbols kind overlap full index index_ms full_ms index_cpu_ms
// with full and index 1 when that way links the two (full -1 and full_ms 0
// with --index-only, which leaves the full count out).
//   same-data-recall SYMBOLS CASES SEED [--index-only] [kinds...]
// Kinds: shift, drop, head, tail, mixed, one, correlated (all by default).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qv-journal/ledger/copy_corpus.h"
#include "qv-journal/ledger/family_file.h"
#include "qv-journal/ledger/row_order.h"

namespace {

using namespace qv;
using namespace qv::testing::corpus;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 2520;

struct Case {
  Closes earlier, later;
  std::size_t overlap = 0;
};

Copy random_copy(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  Copy how;
  how.negated = unit(rng) < 0.3;
  if (unit(rng) < 0.6) how.noise = 0.002 + 0.008 * unit(rng);
  if (unit(rng) < 0.15) how.round_to = 0.1;
  if (unit(rng) < 0.2) how.digits = unit(rng) < 0.5 ? 5 : 6;
  how.float32 = unit(rng) < 0.1;
  how.reordered = unit(rng) < 0.3;
  return how;
}

// Overlaps near the boundaries the probe is held to, and some long ones.
std::size_t random_overlap(std::mt19937_64& rng) {
  static const std::size_t overlaps[] = {250, 250, 250, 260, 300, 400, 500, 500, 600, 800, 1000, 1500, 2000};
  return overlaps[rng() % std::size(overlaps)];
}

Case make(const std::string& kind, std::size_t symbols, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Case c;
  const Copy how = random_copy(rng);
  if (kind == "correlated") {
    // Other symbols of one market: each pair correlated by about 0.5.
    const Closes m = market({2 * symbols, kRows, 0.5}, seed);
    c.earlier.assign(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(symbols));
    c.later = copy_of(Closes(m.begin() + static_cast<std::ptrdiff_t>(symbols), m.end()), how, seed + 1);
    return c;
  }
  const Closes m = market({symbols, 2 * kRows, 0}, seed);
  std::size_t from = 0, length = kRows;
  if (kind == "shift") {
    static const std::size_t shifts[] = {1, 5, 300};
    from = shifts[rng() % 3];
  } else if (kind == "drop") {
    from = 10 + rng() % 1991;
    length = kRows - from;
  } else {
    // head: the later file starts where the earlier one is about to end;
    // tail: it ends where the earlier one starts (and the others take either).
    const std::size_t overlap = random_overlap(rng);
    const bool head = kind == "head" || (kind != "tail" && rng() % 2 == 0);
    if (head) {
      from = kRows - overlap;
    } else {
      c.earlier = rows_of(m, kRows - overlap, 2 * kRows - overlap);
      c.later = copy_of(rows_of(m, 0, kRows), how, seed + 1);
      c.overlap = overlap;
    }
  }
  if (c.earlier.empty()) {
    c.earlier = rows_of(m, 0, kRows);
    c.later = copy_of(rows_of(m, from, from + length), how, seed + 1);
    c.overlap = std::min(kRows, from + length) - from;
  }
  if (kind == "mixed" || kind == "one") {
    // Unrelated symbols in place of the copied ones: all but one, or half.
    const Closes other = market({symbols, kRows, 0}, seed + 2);
    const std::size_t kept = rng() % symbols;
    for (std::size_t s = 0; s < symbols && s < c.later.size(); ++s)
      if (kind == "one" ? s != kept : s % 2 == 1) c.later[s] = rows_of(other, 0, c.later[s].size())[s];
  }
  return c;
}

// CPU time of the whole process so far (every thread).
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: same-data-recall SYMBOLS CASES SEED [kinds...]\n");
    return 2;
  }
  const std::size_t symbols = std::strtoull(argv[1], nullptr, 10);
  const std::size_t cases = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  std::vector<std::string> kinds(argv + 4, argv + argc);
  const bool index_only = !kinds.empty() && kinds.front() == "--index-only";
  if (index_only) kinds.erase(kinds.begin());
  if (kinds.empty()) kinds = {"shift", "drop", "head", "tail", "mixed", "one", "correlated"};
  for (std::size_t i = 0; i < cases; ++i) {
    const std::string& kind = kinds[i % kinds.size()];
    const Case c = make(kind, symbols, seed * 1'000'003 + i);
    const Dataset earlier = dataset(c.earlier, 0), later = dataset(c.later, 50'000);
    auto entries = same_data::family_entries(earlier.rows());
    auto probe = row_order::RowProbe::create(later.rows());
    if (!entries || !probe) {
      std::fprintf(stderr, "case %zu: the datasets were refused\n", i);
      return 1;
    }
    auto start = Clock::now();
    const double cpu = cpu_ms();
    const bool index = probe->links(*entries);
    const double index_ms = ms_since(start), index_cpu = cpu_ms() - cpu;
    start = Clock::now();
    const int full = index_only ? -1 : probe->links_by_full_count(*entries);
    const double full_ms = index_only ? 0 : ms_since(start);
    std::printf("%zu %s %zu %d %d %.2f %.2f %.1f\n", symbols, kind.c_str(), c.overlap, full, index, index_ms, full_ms,
                index_cpu);
    std::fflush(stdout);
  }
}
