#include "qv-validate/bootstrap.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "qv-sys/os.h"
#include "qv-validate/metrics.h"
#include "qv-validate/splitmix.h"
#include "qv-validate/stats.h"
#include "qv-validate/wealth.h"

namespace qv::bootstrap {
namespace {

// The wall clock's nanoseconds through a keyed mix, the key drawn once per
// thread from the kernel and advanced at every use, so that two calls in one
// tick still differ.
std::uint64_t fresh_seed() {
  const auto since_epoch = sys::os().wall_clock().time_since_epoch();
  const auto ns = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count(), 0);
  thread_local SplitMix64 key = [] {
    std::uint64_t k = 0;
    std::array<unsigned char, 8> bytes{};
    if (sys::os().random_bytes(bytes)) std::memcpy(&k, bytes.data(), sizeof k);
    return SplitMix64(k);
  }();
  return SplitMix64(static_cast<std::uint64_t>(ns) ^ key.next()).next();
}

std::string indices_message(std::size_t n) {
  return "bootstrap indices must be n_boot x " + std::to_string(n) + " with values below " + std::to_string(n);
}

}  // namespace

ValidateResult<RowGen> RowGen::stationary(std::uint64_t n, std::optional<std::uint64_t> seed) {
  if (n == 0) return error::invalid("high <= 0");
  return RowGen(n, ChaCha20::from_seed(seed ? *seed : fresh_seed()));
}

void RowGen::draw_ahead() {
  constexpr std::size_t kAhead = 1024;
  ahead_.resize(kAhead);
  stream_.fill(ahead_);
  used_ = 0;
}

void RowGen::next_row(std::vector<std::size_t>& row) {
  row.resize(n_);
  // The stream's place and the row's cells are kept apart in locals: row
  // cells and stream numbers share a type, so through members every store
  // into the row would make the place be read again.
  const std::uint64_t n = n_, threshold = (0 - n) % n;
  const double restart = restart_;
  const std::uint64_t* ahead = ahead_.data();
  std::size_t used = used_, have = ahead_.size();
  auto next_u64 = [&] {
    if (used == have) {
      draw_ahead();
      ahead = ahead_.data();
      used = 0;
      have = ahead_.size();
    }
    return ahead[used++];
  };
  auto uniform_index = [&] {
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
      if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint64_t>(product >> 64);
    }
  };
  auto uniform = [&] { return static_cast<double>(next_u64() >> 11) * 0x1p-53; };
  std::size_t* const cells = row.data();
  std::size_t at = uniform_index();
  cells[0] = at;
  for (std::uint64_t i = 1; i < n; ++i) {
    // The next period wraps from the last to the first without a division.
    at = uniform() < restart ? uniform_index() : at + 1 == n ? 0 : at + 1;
    cells[i] = at;
  }
  used_ = used;
}

ValidateResult<void> check_rows(const BootRows& source, std::size_t n) {
  if (const auto* g = std::get_if<Generated>(&source)) {
    if (g->gen.n() != n) {
      return error::invalid("bootstrap rows were drawn for " + std::to_string(g->gen.n()) + " periods, not " +
                            std::to_string(n));
    }
    return {};
  }
  for (const auto& row : std::get<GivenRows>(source)) {
    if (row.size() != n) return error::invalid(indices_message(n));
    for (std::size_t i : row) {
      if (i >= n) return error::invalid(indices_message(n));
    }
  }
  return {};
}

std::size_t row_count(const BootRows& source) {
  if (const auto* g = std::get_if<Generated>(&source)) return g->n_boot;
  return std::get<GivenRows>(source).size();
}

ValidateResult<std::pair<double, double>> MonteCarloResult::interval(MonteCarloSeries series) const {
  const auto& list = series == MonteCarloSeries::Sharpe        ? sharpe
                     : series == MonteCarloSeries::MaxDrawdown ? max_drawdown
                                                               : cagr;
  if (list.empty()) return error::invalid("index -1 is out of bounds for axis 0 with size 0");
  const double q = (1 - confidence) * 0.5;
  return std::pair{stats::quantile_linear(list, q), stats::quantile_linear(list, 1 - q)};
}

ValidateResult<MonteCarloResult> monte_carlo_rows(std::span<const double> r, BootRows rows, double periods_per_year) {
  if (auto ok = metrics::require_finite(r, "returns"); !ok) return std::unexpected(ok.error());
  if (r.size() < 3) return error::invalid("need a 1-D return series with >= 3 observations");
  if (auto ok = check_rows(rows, r.size()); !ok) return std::unexpected(ok.error());
  if (periods_per_year == 0) return error::invalid("division by zero");
  const double years = static_cast<double>(r.size()) / periods_per_year;
  const std::size_t histories = row_count(rows);
  if (histories > 0 && years == 0) return error::invalid("float division by zero");

  MonteCarloResult out;
  out.sharpe.reserve(histories);
  out.max_drawdown.reserve(histories);
  out.cagr.reserve(histories);
  const double a = std::sqrt(periods_per_year);
  std::vector<double> x(r.size());
  for_each_row(rows, [&](std::span<const std::size_t> row) {
    for (std::size_t i = 0; i < row.size(); ++i) x[i] = r[row[i]];
    out.sharpe.push_back(metrics::sharpe_of_checked(x) * a);
    out.max_drawdown.push_back(wealth::max_drawdown(x));
    out.cagr.push_back(wealth::growth_rate(x, years));
  });
  return out;
}

}  // namespace qv::bootstrap
