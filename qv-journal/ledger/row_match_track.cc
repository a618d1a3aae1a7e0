/*
 * Turns a series into bits that say which values lie above a moving median and reads them back 32
 * at a time. Track::create drops zeros and deals the remaining positions out to the lanes in turn;
 * bit and window repeat that mapping, so all three must change together. Creation adds to the
 * budget's counter but never stops at a limit: callers ask over() for that.
 */
#include "qv-journal/ledger/row_match_track.h"

#include <algorithm>
#include <cmath>

#include "qv-journal/ledger/value_groups.h"

namespace qv::row_match {

std::optional<Bound> Budget::over() const {
  // A count equal to its limit still passes.
  if (work.entries > entry_limit) return Bound{work.entries, entry_limit};
  if (work.sum() > work_limit) return Bound{work.sum(), work_limit};
  return std::nullopt;
}

std::optional<Track> Track::create(std::span<const double> values, std::size_t stride, Budget& budget) {
  if (!value::varies(values, 20)) return std::nullopt;
  Track t;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == 0.0) continue;
    t.rows.push_back(static_cast<std::uint32_t>(i));
    // Non-finite values keep their position but never get a known bit.
    t.vals.push_back(std::isfinite(values[i]) ? values[i] : std::nan(""));
  }
  const std::size_t n = t.vals.size();
  const std::size_t lanes = std::max<std::size_t>(stride, 1);
  t.lane_count = lanes;
  t.lanes.resize(lanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    Packed& p = t.lanes[i];
    // Rounds up: 10 positions in 3 lanes give counts 4, 3 and 3.
    p.count = n > i ? (n - i + lanes - 1) / lanes : 0;
    p.bits.assign((p.count + 63) / 64 + 1, 0);
    p.known.assign(p.bits.size(), 0);
  }

  std::vector<double> finite;
  std::vector<std::size_t> where;
  for (std::size_t p = 0; p < n; ++p)
    if (!std::isnan(t.vals[p])) {
      finite.push_back(t.vals[p]);
      where.push_back(p);
    }
  // Counted in finite values, not positions: gaps don't shrink the window.
  const std::size_t reach = 32 * stride;
  std::vector<double> window(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(std::min(reach, finite.size())));
  std::sort(window.begin(), window.end());
  for (std::size_t k = 0; k < finite.size(); ++k) {
    // Keeps finite values k - reach to k + reach, cut at the ends, in sorted order.
    if (k + reach < finite.size()) window.insert(std::upper_bound(window.begin(), window.end(), finite[k + reach]), finite[k + reach]);
    if (k > reach) window.erase(std::lower_bound(window.begin(), window.end(), finite[k - reach - 1]));
    ++budget.work.medians;
    const double median = window[(window.size() - 1) / 2];
    const std::size_t p = where[k];
    Packed& lane = t.lanes[p % lanes];
    const std::size_t li = p / lanes;
    lane.known[li / 64] |= 1ULL << (li % 64);
    // A value equal to the median stays 0 but is known.
    if (finite[k] > median) lane.bits[li / 64] |= 1ULL << (li % 64);
  }
  return t;
}

std::pair<unsigned, unsigned> Track::bit(std::size_t position) const {
  const Packed& lane = lanes[position % lane_count];
  const std::size_t li = position / lane_count;
  return {static_cast<unsigned>(lane.bits[li / 64] >> (li % 64) & 1), static_cast<unsigned>(lane.known[li / 64] >> (li % 64) & 1)};
}

std::pair<std::uint32_t, std::uint32_t> Track::window(std::int64_t position) const {
  if (position < 0) return {0, 0};
  const auto p = static_cast<std::size_t>(position);
  const Packed& lane = lanes[p % lane_count];
  const std::size_t li = p / lane_count;
  if (li >= lane.count) return {0, 0};
  const std::size_t w = li / 64, off = li % 64;
  auto read = [&](const std::vector<std::uint64_t>& words) {
    // Shifting by 64 is undefined, hence the separate case for offset 0.
    const std::uint64_t v = off == 0 ? words[w] : (words[w] >> off) | (words[w + 1] << (64 - off));
    return static_cast<std::uint32_t>(v);
  };
  return {read(lane.bits), read(lane.known)};
}

std::size_t Track::windows() const {
  const std::size_t span = 31 * lane_count;
  // With 100 positions and 2 lanes, starts 0 to 37 remain: 37 + 62 is the last position.
  return size() > span ? size() - span : 0;
}

}  // namespace qv::row_match
