// Times LedgerStore::link_same_data for several datasets committed one
// after another into one ledger folder: each dataset is `symbols` random
// walks over the same `rows` daily bars (long layout, one code per
// symbol), so each is compared with every earlier one. With "mixed" every
// third dataset is an earlier one re-exported (closes to four decimals,
// symbols in reverse order), which links. Prints one line per dataset: its
// number, the datasets before it and the milliseconds of the call. With
// "ahead=MS" the comparisons are worked out first (same_data::work_ahead,
// as the engine starts them when the data is loaded), the call waits MS
// milliseconds as for the strategy's run, then the commit takes what they
// found: the line then holds the milliseconds of the work ahead and of what
// is left at the commit.
//   same-data-links FOLDER SYMBOLS DATASETS [ROWS] [mixed|plain] [ahead=MS]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/same_data_ahead.h"
#include "qv-journal/store/chain_hash.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDay = 86'400'000'000'000LL;

struct Dataset {
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> codes;
  std::vector<double> close;
};

Dataset walks(std::size_t symbols, std::size_t rows, unsigned seed) {
  Dataset d;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> move(0.0003, 0.02);
  for (std::size_t s = 0; s < symbols; ++s) {
    double p = 100;
    for (std::size_t i = 0; i < rows; ++i) {
      p *= std::exp(move(rng));
      d.times.push_back(static_cast<std::int64_t>(i) * kDay);
      d.codes.push_back(static_cast<std::uint32_t>(s));
      d.close.push_back(p);
    }
  }
  return d;
}

Dataset reexport(const Dataset& d, std::size_t symbols) {
  Dataset out = d;
  for (auto& c : out.codes) c = static_cast<std::uint32_t>(symbols - 1 - c);
  for (auto& v : out.close) v = std::round(v * 1e4) / 1e4;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: same-data-links FOLDER SYMBOLS DATASETS [ROWS] [mixed|plain] [ahead=MS]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::size_t symbols = std::strtoull(argv[2], nullptr, 10);
  const std::size_t datasets = std::strtoull(argv[3], nullptr, 10);
  const std::size_t rows = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 2520;
  const bool mixed = argc > 5 && std::strcmp(argv[5], "mixed") == 0;
  const long ahead_ms = argc > 6 && std::strncmp(argv[6], "ahead=", 6) == 0 ? std::strtol(argv[6] + 6, nullptr, 10) : -1;
  const LedgerStore store(folder);
  std::vector<Dataset> made;
  for (std::size_t k = 0; k < datasets; ++k) {
    made.push_back(mixed && k % 3 == 2 ? reexport(made[k - 1], symbols) : walks(symbols, rows, 1000 + k));
    const Dataset& d = made.back();
    const value::Rows r{d.times, {{"close", d.close}}, std::span<const std::uint32_t>(d.codes)};
    const std::string sha = chain::sha("dataset " + std::to_string(k)).substr(7);
    auto ms = [](Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
    if (ahead_ms < 0) {
      const auto start = Clock::now();
      if (auto linked = store.link_same_data(sha, r); !linked) {
        std::fprintf(stderr, "dataset %zu: %s\n", k + 1, linked.error().display().c_str());
        return 1;
      }
      std::printf("%zu %zu %.1f\n", k + 1, k, ms(start));
    } else {
      const std::atomic<bool> stop{false};
      const auto loaded = Clock::now();
      std::optional<same_data::Ahead> ahead;
      double ahead_took = 0;
      std::jthread work([&] {
        ahead = same_data::work_ahead(store.folder(), sha, r, stop);
        ahead_took = ms(loaded);
      });
      std::this_thread::sleep_until(loaded + std::chrono::milliseconds(ahead_ms));
      const auto commit = Clock::now();
      work.join();
      if (auto linked = store.link_same_data(sha, r, ahead ? &*ahead : nullptr); !linked) {
        std::fprintf(stderr, "dataset %zu: %s\n", k + 1, linked.error().display().c_str());
        return 1;
      }
      std::printf("%zu %zu %.1f %.1f\n", k + 1, k, ahead_took, ms(commit));
    }
    std::fflush(stdout);
  }
}
