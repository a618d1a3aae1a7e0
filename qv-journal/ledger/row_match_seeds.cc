/*
 * Looks up the keys of scanned windows and keeps a hit as a seed only when TwoHit finds an earlier
 * partner near its diagonal. seeds gives each unit its own TwoHit, work count and lists, so units
 * write nothing in common before ordered merges them. The keyed index must have had add_keys run;
 * the scanned one needs only what unkeyed sets. TwoHit needs window ids that never fall from call
 * to call, since it expires hits by unsigned age.
 */
#include "qv-journal/ledger/row_match_seeds.h"

#include <algorithm>
#include <bit>

namespace qv::row_match {

namespace {

// Rounds down for negative diagonals too: -1 over 51 gives -1, where plain division gives 0 and
// would make bucket 0 nearly twice as wide.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::size_t Mix::operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
  std::uint64_t state = 0;
  for (std::uint64_t w : {key.first, key.second}) state = std::rotl((state ^ w) * 0x9e3779b97f4a7c15ULL, 29);
  return static_cast<std::size_t>(state);
}

// Keyed positions at most 192 apart allow a drift of h * (192 / 4 + 2) = 50h, which is less than
// the width, so a partner lies in the same bucket or a neighbour.
TwoHit::TwoHit(std::uint64_t factor, std::uint32_t max_age)
    : h_(std::max<std::uint64_t>(factor, 1)), width_(50 * std::max<std::uint64_t>(factor, 1) + 1), max_age_(max_age) {}

bool TwoHit::hit(std::uint64_t track_pair, bool same, std::uint32_t window_id, std::int64_t scanned_position,
                 std::uint32_t keyed_position, Work& work) {
  const auto h = static_cast<std::int64_t>(h_);
  const std::int64_t diagonal = scanned_position - h * static_cast<std::int64_t>(keyed_position);
  const std::int64_t bucket = floor_div(diagonal, static_cast<std::int64_t>(width_));
  auto key = [&](std::int64_t b) {
    return std::pair<std::uint64_t, std::uint64_t>{track_pair, (static_cast<std::uint64_t>(b) << 1) | (same ? 1 : 0)};
  };
  bool found = false;
  if (table_.empty()) {
    work.probes += 3;
  } else {
    for (std::int64_t b = bucket - 1; b <= bucket + 1 && !found; ++b) {
      ++work.probes;
      auto it = table_.find(key(b));
      if (it == table_.end()) continue;
      auto& queue = it->second;
      while (!queue.empty() && window_id - queue.front().window_id > max_age_) queue.pop_front();
      for (const Hit& earlier : queue) {
        ++work.probes;
        // Unsigned, so an earlier hit further along the keyed track wraps to a huge distance and
        // fails the upper bound.
        const std::uint32_t apart = keyed_position - earlier.keyed_position;
        const std::int64_t drift = diagonal > earlier.diagonal ? diagonal - earlier.diagonal : earlier.diagonal - diagonal;
        if (apart >= 8 && apart <= 192 && drift <= h * (static_cast<std::int64_t>(apart / 4) + 2)) {
          found = true;
          break;
        }
      }
    }
  }
  // Stored after the search, so a hit is not compared with itself, and stored even when it paired,
  // so later hits can use it.
  table_[key(bucket)].push_back({window_id, keyed_position, diagonal});
  return found;
}

// hit trims only the buckets it visits; without this pass, queues on diagonals that no later hit
// comes near would stay in memory.
void TwoHit::sweep(std::uint32_t window_id) {
  for (auto it = table_.begin(); it != table_.end();) {
    auto& queue = it->second;
    while (!queue.empty() && window_id - queue.front().window_id > max_age_) queue.pop_front();
    it = queue.empty() ? table_.erase(it) : std::next(it);
  }
}

std::expected<std::vector<std::vector<Seed>>, Bound> seeds(const Index& keyed, const Index& scanned, Budget& budget,
                                                           std::size_t threads) {
  const std::uint64_t total = scanned.window_total();
  const std::size_t units = static_cast<std::size_t>((total + kUnitWindows - 1) / kUnitWindows);
  // Partners lie at most 192h + 50h = 242h windows apart, so starting that much early rebuilds the
  // hits that a unit's first windows can pair with. With stride 1, unit 1 scans from 261,902.
  const std::uint64_t warm = 242 * scanned.stride;
  const auto max_age = static_cast<std::uint32_t>(242 * scanned.stride);
  using Lists = std::vector<std::vector<Seed>>;
  auto unit = [&](std::size_t u) {
    // Each unit gets the full limits, so one that passes a limit alone stops early; the shared
    // budget is charged at the merge.
    Budget own{budget.entry_limit, budget.work_limit, {}};
    Lists lists(keyed.tracks.size());
    TwoHit two(scanned.stride, max_age);
    const std::uint64_t t0 = u * kUnitWindows, t1 = std::min(total, t0 + kUnitWindows);
    std::vector<std::pair<std::uint32_t, bool>> hits;
    for (std::uint64_t i = t0 > warm ? t0 - warm : 0; i < t1; ++i) {
      const auto id = static_cast<std::uint32_t>(i);
      const std::size_t q = scanned.track_of(id);
      const std::size_t p = id - scanned.offsets[q];
      hits.clear();
      for (std::size_t j = 0; j < 3; ++j) {
        // Held by name: a range-for would drop the temporary before the loop.
        const WindowKeys window = scanned.window_keys(q, p, j, true);
        for (std::uint32_t v : window.view()) {
          own.work.probes += 2;
          keyed.keys[j].each(v, [&](std::uint32_t x) { hits.emplace_back(x, true); });
          // The inverted key finds windows whose compared bits are all opposite, the sign-flipped
          // case.
          keyed.keys[j].each(v ^ kKeyMask, [&](std::uint32_t x) { hits.emplace_back(x, false); });
        }
      }
      // One pair of windows can hit under several masks or variants and must count once.
      std::sort(hits.begin(), hits.end());
      hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
      for (const auto& [x, same] : hits) {
        const std::size_t J = keyed.track_of(x);
        const std::uint32_t r = x - keyed.offsets[J];
        ++own.work.probes;
        // hit comes first in the condition so that warm-up windows are recorded too; their seeds
        // belong to an earlier unit.
        if (two.hit(J | (static_cast<std::uint64_t>(q) << 32), same, id, static_cast<std::int64_t>(p), r, own.work) &&
            i >= t0) {
          ++own.work.entries;
          lists[J].push_back({r, id, same});
        }
      }
      if (i % 4096 == 0) {
        two.sweep(id);
        if (own.over()) break;
      }
    }
    return std::pair<Work, Lists>{own.work, std::move(lists)};
  };
  auto merged = ordered<Lists>(units, threads, budget, unit);
  if (!merged) return std::unexpected(merged.error());
  Lists out(keyed.tracks.size());
  for (auto& lists : *merged)
    for (std::size_t t = 0; t < lists.size(); ++t) out[t].insert(out[t].end(), lists[t].begin(), lists[t].end());
  for (auto& list : out) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

}  // namespace qv::row_match
