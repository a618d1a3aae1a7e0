// Times the value joins of a 1,000,000-row target against a second
// 1,000,000-row dataset holding the same values at other time stamps, once
// as eight slices searched one by one against the keyed target and once as
// one slice searched as a whole against the scanned target, each with the
// given thread counts. Prints one line per case: the case, the threads, the
// best of `repeat` in milliseconds and whether the family joined.
//   value-joins [rows] [repeat] [threads...]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "qv-journal/ledger/value_joins.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMinute = 60'000'000'000LL;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::size_t> threads;
  for (int i = 3; i < argc; ++i) threads.push_back(std::strtoull(argv[i], nullptr, 10));
  if (threads.empty()) threads = {1, 8};

  std::mt19937_64 rng(1);
  std::normal_distribution<double> move(0, 0.001);
  std::vector<std::int64_t> times(rows), moved(rows);
  std::vector<double> close(rows), returns(rows);
  double p = 100;
  for (std::size_t i = 0; i < rows; ++i) {
    returns[i] = move(rng);
    p *= std::exp(returns[i]);
    close[i] = p;
    times[i] = static_cast<std::int64_t>(i) * kMinute;
    moved[i] = times[i] + 5'000'000 * kMinute;
  }
  const value::Rows target{times, {{"close", close}}, std::nullopt};

  // Eight slices of the other dataset, a few rows longer in all than the
  // target's track, so the target is keyed; and the whole of it as one
  // slice, one row shorter, so the slice is keyed and the target scanned.
  std::vector<data_identity::FamilySlice> eight;
  const std::size_t piece = (rows + 7) / 8;
  for (std::size_t from = 0; from < rows; from += piece) {
    const std::size_t n = std::min(piece, rows - from);
    eight.push_back({std::nullopt, std::span(moved).subspan(from, n), std::span(returns).subspan(from, n),
                     moved[from], moved[from + n - 1]});
  }
  const std::vector<data_identity::FamilySlice> whole{
      {std::nullopt, std::span(moved).first(rows - 1), std::span(returns).first(rows - 1), moved.front(), moved[rows - 2]}};

  struct Case {
    const char* name;
    std::vector<std::vector<data_identity::FamilySlice>> families;
  };
  const Case cases[] = {{"slices", {eight}}, {"whole", {whole}}};
  for (const auto& c : cases) {
    for (std::size_t t : threads) {
      double best = 1e300;
      bool joined = false;
      for (int r = 0; r < repeat; ++r) {
        const auto start = Clock::now();
        auto joins = value::value_joins_on(target, times.front(), times.back(), c.families, {}, t);
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!joins) {
          std::fprintf(stderr, "%s: the joins passed a limit or failed\n", c.name);
          return 1;
        }
        joined = (*joins)[0].joined;
      }
      std::printf("%s %zu %.1f %d\n", c.name, t, best, joined ? 1 : 0);
    }
  }
  return 0;
}
