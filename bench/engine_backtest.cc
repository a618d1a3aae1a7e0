// engine-backtest: the vectorized engine on a prepared panel, timed; prints
// one JSON object (the best wall and, apart, the best CPU time of the
// repeats, and the wall of the first, a fresh process's first run). Driven by
// engine_backtest_bench.py.
//
//   engine-backtest DIR REPEAT
//
// DIR holds meta.txt ("symbols bars commission_bps slippage_bps borrow_bps
// check_lookahead"), times.i64 and close.f64, open.f64, weights.f64 (one
// column per symbol, float64).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "qv-engine/backtest.h"

namespace {

template <class T>
std::vector<T> read_array(const std::string& path, std::size_t count) {
  std::vector<T> out(count);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(count * sizeof(T)));
  if (!in) {
    std::fprintf(stderr, "engine-backtest: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return out;
}

qv::Columns read_columns(const std::string& path, std::size_t columns, std::size_t rows) {
  qv::Columns out(columns, std::vector<double>(rows));
  std::ifstream in(path, std::ios::binary);
  for (auto& column : out) in.read(reinterpret_cast<char*>(column.data()), std::streamsize(rows * sizeof(double)));
  if (!in) {
    std::fprintf(stderr, "engine-backtest: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return out;
}

// This program's own peak: getrusage's ru_maxrss also keeps the peak of the
// process before exec (the bench's Python, holding its own panels).
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return NAN;
}

// User and system CPU of every thread of this process so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double current_rss_mb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: engine-backtest DIR REPEAT\n");
    return 2;
  }
  std::string dir = argv[1];
  int repeat = std::atoi(argv[2]);
  std::size_t symbols = 0, bars = 0;
  int lookahead = 1;
  double commission = 0, slippage = 0, borrow = 0;
  std::ifstream(dir + "/meta.txt") >> symbols >> bars >> commission >> slippage >> borrow >> lookahead;

  auto times = read_array<std::int64_t>(dir + "/times.i64", bars);
  std::vector<std::string> names;
  for (std::size_t s = 0; s < symbols; ++s) names.push_back("S" + std::to_string(s));
  qv::frame::Index index{times, std::nullopt};
  qv::frame::Ordered<qv::Panel> prices;
  prices.emplace_back("open", qv::Panel{index, names, read_columns(dir + "/open.f64", symbols, bars)});
  prices.emplace_back("close", qv::Panel{index, names, read_columns(dir + "/close.f64", symbols, bars)});
  qv::Panel weights{index, names, read_columns(dir + "/weights.f64", symbols, bars)};
  double loaded_mb = current_rss_mb();

  using Clock = std::chrono::steady_clock;
  // One pass over the weights, the floor the engine is measured against.
  double one_pass = INFINITY, sink = 0;
  for (int i = 0; i < repeat; ++i) {
    auto start = Clock::now();
    for (const auto& column : weights.values)
      for (double w : column) sink += w;
    one_pass = std::min(one_pass, std::chrono::duration<double>(Clock::now() - start).count());
  }

  qv::BacktestConfig config;
  config.periods_per_year = 252;
  config.fill = "open";
  config.commission_bps = commission;
  config.slippage_bps = slippage;
  config.borrow_bps_annual = borrow;
  config.check_lookahead = lookahead != 0;
  double best = INFINITY, best_cpu = INFINITY, first = INFINITY;
  qv::BacktestResult result;
  for (int i = 0; i < repeat; ++i) {
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    auto run = qv::vectorized::run_backtest(weights, prices, config);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
    if (!run) {
      std::fprintf(stderr, "engine-backtest: %s\n", run.error().message.c_str());
      return 1;
    }
    best = std::min(best, seconds);
    if (i == 0) first = seconds;
    result = std::move(*run);
  }
  std::printf(
      "{\"seconds\": %.6f, \"first_seconds\": %.6f, \"cpu_seconds\": %.6f, \"one_pass_seconds\": %.6f, \"loaded_mb\": "
      "%.1f, \"peak_mb\": %.1f, \"trades\": %zu, "
      "\"final_equity\": \"%a\", \"sharpe\": \"%a\", \"sink\": \"%a\"}\n",
      best, first, best_cpu, one_pass, loaded_mb, peak_rss_mb(), result.trades.size(), result.equity.back(),
      result.statistics.sharpe, sink);
  return 0;
}
