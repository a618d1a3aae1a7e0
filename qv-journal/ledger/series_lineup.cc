#include "qv-journal/ledger/series_lineup.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

namespace qv::data_identity {

namespace {

// A key per non-NaN value whose unsigned order is the values' order; -0 keys
// as +0, so equal values always have equal keys.
std::uint64_t order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

using Keyed = std::pair<std::uint64_t, std::size_t>;

// Below this many values the radix sort's counting costs more than it
// saves; below the second, narrower digits count faster.
constexpr std::size_t kRadixFrom = 256;
constexpr std::size_t kWideDigitsFrom = 4096;

// Positions sorted by the top 32 bits of their keys: items of 8 bytes (that
// prefix above, the position below) sorted least significant digit first,
// each pass stable; a digit that every item shares moves nothing and is
// skipped. Half the bytes and passes of sorting whole keys beside their
// positions.
template <unsigned kBits>
std::vector<std::uint64_t> sorted_by_prefix(const std::vector<std::uint64_t>& keys) {
  constexpr std::size_t kBins = std::size_t{1} << kBits;
  constexpr unsigned kPasses = (32 + kBits - 1) / kBits;
  const std::size_t n = keys.size();
  std::vector<std::uint64_t> items(n), other(n);
  std::vector<std::array<std::uint32_t, kBins>> counts(kPasses);
  for (std::size_t i = 0; i < n; ++i) {
    items[i] = (keys[i] & 0xFFFF'FFFF'0000'0000) | i;
    for (unsigned p = 0; p < kPasses; ++p) ++counts[p][(items[i] >> (32 + p * kBits)) & (kBins - 1)];
  }
  for (unsigned p = 0; p < kPasses; ++p) {
    auto& count = counts[p];
    const unsigned shift = 32 + p * kBits;
    if (count[(items[0] >> shift) & (kBins - 1)] == n) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& c : count) at += std::exchange(c, at);
    for (const std::uint64_t item : items) other[count[(item >> shift) & (kBins - 1)]++] = item;
    items.swap(other);
  }
  return items;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::size_t>> value_order(std::span<const double> values) {
  const std::size_t n = values.size();
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = order_key(values[i]);
  std::vector<Keyed> order(n);
  if (n < kRadixFrom) {
    for (std::size_t i = 0; i < n; ++i) order[i] = {keys[i], i};
    std::sort(order.begin(), order.end());
    return order;
  }
  const auto items = n < kWideDigitsFrom ? sorted_by_prefix<8>(keys) : sorted_by_prefix<11>(keys);
  for (std::size_t k = 0; k < n; ++k) {
    const auto at = static_cast<std::size_t>(items[k] & 0xFFFF'FFFF);
    order[k] = {keys[at], at};
  }
  // Values that share a prefix (closer than about one part in a million)
  // are few; their order comes from the whole key.
  for (std::size_t b = 0; b < n;) {
    std::size_t e = b + 1;
    while (e < n && (items[e] >> 32) == (items[b] >> 32)) ++e;
    if (e - b > 1) std::sort(order.begin() + static_cast<std::ptrdiff_t>(b), order.begin() + static_cast<std::ptrdiff_t>(e));
    b = e;
  }
  return order;
}

std::vector<double> average_ranks(std::span<const double> values) {
  // The order among equal values cannot change a rank, since a run of
  // equals shares one mean rank.
  const std::vector<Keyed> order = value_order(values);
  std::vector<double> ranks(values.size());
  for (std::size_t b = 0; b < order.size();) {
    std::size_t e = b;
    while (e + 1 < order.size() && order[e + 1].first == order[b].first) ++e;
    const double rank = static_cast<double>(b + e) / 2.0 + 1.0;
    for (std::size_t k = b; k <= e; ++k) ranks[order[k].second] = rank;
    b = e + 1;
  }
  return ranks;
}

std::optional<double> spearman(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = x.size();
  if (n != y.size() || n < 3) return std::nullopt;
  std::vector<double> kx, ky;
  kx.reserve(n);
  ky.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) {
      kx.push_back(x[i]);
      ky.push_back(y[i]);
    }
  }
  const std::size_t k = kx.size();
  if (0.9 * static_cast<double>(n) > static_cast<double>(k) || k < 3) return std::nullopt;
  const std::vector<double> rx = average_ranks(kx);
  const std::vector<double> ry = average_ranks(ky);
  const double mx = std::accumulate(rx.begin(), rx.end(), 0.0) / static_cast<double>(k);
  const double my = std::accumulate(ry.begin(), ry.end(), 0.0) / static_cast<double>(k);
  double cov = 0, vx = 0, vy = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const double dx = rx[i] - mx, dy = ry[i] - my;
    cov += dx * dy;
    vx += dx * dx;
    vy += dy * dy;
  }
  if (vx <= 0 || vy <= 0) return std::nullopt;
  const double r = cov / (std::sqrt(vx) * std::sqrt(vy));
  if (!std::isfinite(r)) return std::nullopt;
  return std::clamp(r, -1.0, 1.0);
}

// Why spearman_surely_below holds. Over the k kept pairs, spearman is the
// Pearson correlation of the average ranks a and b (1 to k, mean (k + 1) / 2
// exactly), which for the unit vectors A, B of a and b less their means is
// 1 - |A - B|^2 / 2; it reaches `least` only if |A - B|^2 <= 2 (1 - least).
// Average ranks hold at most the squares of untied ranks, (k^3 - k) / 12
// about their mean, so |A_i| >= |a_i - (k + 1) / 2| / sqrt((k^3 - k) / 12).
// Take any value h: a pair whose x lies above h has an average rank of at
// least c + 1, c the kept x at or below h; any value l: a pair whose y lies
// below l has one of at most the kept y below l, which, when fewer than
// (k + 1) / 2, puts B_i below 0 and makes (A_i - B_i)^2 >= A_i^2 >= g^2 12 /
// (k^3 - k), g = c + 1 - (k + 1) / 2. The mirror image (x below some value,
// y above another) holds alike. The values are quantiles of a sample, near
// the upper and lower quarter of x and the middle of y; the counts, and so
// the bound, are exact. For unrelated series about a quarter of the pairs
// count, far above the few a correlation of 0.99 leaves room for. The
// margin covers the rounding of spearman's own sums, below k times the unit
// roundoff.
constexpr double kMargin = 1e-6;
constexpr std::size_t kSample = 512;

bool spearman_surely_below(std::span<const double> x, std::span<const double> y, double least) {
  const std::size_t n = x.size();
  if (n != y.size() || n < 3) return true;
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) k += std::isfinite(x[i]) && std::isfinite(y[i]);
  if (0.9 * static_cast<double>(n) > static_cast<double>(k) || k < 3) return true;  // spearman gives nothing
  if (k < 64) return false;
  // Every stride-th kept pair, sorted per side, gives the four values.
  std::vector<double> sx, sy;
  const std::size_t stride = std::max<std::size_t>(1, k / kSample);
  for (std::size_t i = 0, kept = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    if (kept++ % stride == 0) {
      sx.push_back(x[i]);
      sy.push_back(y[i]);
    }
  }
  std::sort(sx.begin(), sx.end());
  std::sort(sy.begin(), sy.end());
  auto at = [](const std::vector<double>& v, double q) { return v[static_cast<std::size_t>(q * double(v.size() - 1))]; };
  const double x_high = at(sx, 0.8), x_low = at(sx, 0.2), y_below = at(sy, 0.45), y_above = at(sy, 0.55);
  std::size_t x_at_most_high = 0, x_below_low = 0, y_under = 0, y_at_most_above = 0, c_up = 0, c_down = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double xi = x[i], yi = y[i];
    if (!std::isfinite(xi) || !std::isfinite(yi)) continue;
    x_at_most_high += xi <= x_high;
    x_below_low += xi < x_low;
    y_under += yi < y_below;
    y_at_most_above += yi <= y_above;
    c_up += xi > x_high && yi < y_below;
    c_down += xi < x_low && yi > y_above;
  }
  const double dk = static_cast<double>(k), middle = (dk + 1) / 2;
  double apart = 0;
  // Above h and below l: ranks at least x_at_most_high + 1 and at most y_under.
  const double g_up = static_cast<double>(x_at_most_high) + 1 - middle;
  if (g_up > 0 && static_cast<double>(y_under) < middle) apart += static_cast<double>(c_up) * g_up * g_up;
  // Below and above: ranks at most x_below_low and at least y_at_most_above + 1.
  const double g_down = middle - static_cast<double>(x_below_low);
  if (g_down > 0 && static_cast<double>(y_at_most_above) + 1 > middle) apart += static_cast<double>(c_down) * g_down * g_down;
  return apart * 12 / (dk * dk * dk - dk) > 2 * (1 - least) + kMargin;
}

std::int64_t median_step(std::span<const std::int64_t> times) {
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] <= times[i - 1]) continue;
    std::int64_t step;
    if (__builtin_sub_overflow(times[i], times[i - 1], &step)) step = std::numeric_limits<std::int64_t>::max();
    steps.push_back(step);
  }
  if (steps.empty()) return 0;
  std::sort(steps.begin(), steps.end());
  return steps[steps.size() / 2];
}

std::vector<double> diffs(std::span<const double> x, std::size_t k) {
  std::vector<double> out;
  if (x.empty() || k == 0) return out;
  double prev = x[0];
  for (std::size_t i = k; i < x.size(); i += k) {
    out.push_back(x[i] - prev);
    prev = x[i];
  }
  return out;
}

namespace {

constexpr std::size_t kAnchors = 12;
constexpr std::size_t kPatternWindow = 250;

using Tally = std::vector<std::pair<std::int64_t, std::size_t>>;

void count(Tally& tally, std::int64_t lag) {
  for (auto& [l, n] : tally)
    if (l == lag) {
      ++n;
      return;
    }
  tally.emplace_back(lag, 1);
}

// Finds the large-move pattern of `pattern` in `searched`; each find adds
// sign * offset to the tally.
void pass(std::span<const double> pattern, std::span<const double> searched, std::int64_t sign, Tally& tally) {
  std::size_t finite = 0;
  double sum = 0;
  for (double v : pattern)
    if (std::isfinite(v)) {
      ++finite;
      sum += v;
    }
  if (finite < 3) return;
  const double mean = sum / static_cast<double>(finite);
  double sq = 0;
  for (double v : pattern)
    if (std::isfinite(v)) sq += (v - mean) * (v - mean);
  const double var = sq / static_cast<double>(finite);
  const double sd = std::sqrt(var);
  if (!(var > 0) || !std::isfinite(sd)) return;
  const double t = sd / 2;
  for (std::size_t a = 0; a < 4; ++a) {
    const std::size_t start = a * kPatternWindow / 8;
    if (pattern.size() <= start) continue;
    std::vector<std::size_t> at;
    const std::size_t end = std::min(pattern.size(), kPatternWindow);
    for (std::size_t p = start; p < end && at.size() < kAnchors; ++p)
      if (std::isfinite(pattern[p]) && std::fabs(pattern[p]) > t) at.push_back(p);
    if (at.size() < kAnchors) continue;
    const std::size_t span = at.back() - at.front();
    for (std::size_t q = 0; q + span < searched.size(); ++q) {
      bool found = true;
      for (std::size_t p : at) {
        const double s = searched[q + p - at.front()];
        if (!std::isfinite(s) || !(std::fabs(s - pattern[p]) <= t)) {
          found = false;
          break;
        }
      }
      if (found) count(tally, sign * (static_cast<std::int64_t>(q) - static_cast<std::int64_t>(at.front())));
    }
  }
}

}  // namespace

std::vector<std::int64_t> lineups(std::span<const double> stored, std::span<const double> current) {
  Tally tally;
  pass(current, stored, 1, tally);
  pass(stored, current, -1, tally);
  std::stable_sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < tally.size() && i < 8; ++i) out.push_back(tally[i].first);
  if (std::find(out.begin(), out.end(), 0) == out.end()) out.push_back(0);
  return out;
}

}  // namespace qv::data_identity
