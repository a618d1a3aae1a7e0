/*
 * Grows a starting pair of positions in two tracks into a chain of matched pairs, and merges such
 * chains into one match. One position of b stands for s positions of a, so a path follows a
 * diagonal x - s * y and a gap moves it by one. glide only scores such a path in one direction,
 * while reach also traces its pairs and extend runs reach both ways. join then links chains, drops
 * doubtful stretches and rates the rest with rho. Scored cells are counted in the caller's budget,
 * but nothing here stops on that count.
 */
#include "qv-journal/ledger/row_match_align.h"

#include <algorithm>
#include <cmath>

#include "qv-journal/ledger/series_lineup.h"

namespace qv::row_match {

namespace {

// Marks a cell that no path reaches. It lies so far below kAlive that adding a gap cost still
// leaves it dead, and far enough from the int32 minimum that the sum cannot overflow.
constexpr std::int32_t kMinusInf = -(1 << 30);
constexpr std::int32_t kAlive = -(1 << 29);
constexpr std::int32_t kGap = -4;

// Gives 1 when the two bits relate as tp.same asks (equal, or opposite for inverted tracks), -3
// when they do not, and 0 when either is unknown. Unknown cells count as work too.
std::int32_t score(const TrackPair& tp, std::int64_t x, std::int64_t y, Budget& budget) {
  ++budget.work.cells;
  const auto [ba, ka] = tp.a.bit(static_cast<std::size_t>(x));
  const auto [bb, kb] = tp.b.bit(static_cast<std::size_t>(y));
  if (!ka || !kb) return 0;
  return (ba ^ bb ^ tp.same) ? 1 : -3;
}

bool in(std::int64_t x, const Track& t) { return x >= 0 && x < static_cast<std::int64_t>(t.size()); }

// The first largest alive cell, or none.
std::optional<std::size_t> best_cell(std::span<const std::int32_t> row) {
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < row.size(); ++k)
    if (row[k] > kMinusInf && (!best || row[k] > row[*best])) best = k;
  return best;
}

}  // namespace

// Scores up to 48 steps from (s * y0 + c, y0) in direction d, keeping five live cells per row. The
// starting pair itself scores nothing, so the result is at least 0. It gives up once a row's best
// falls more than 10 below the best so far.
std::int32_t glide(std::size_t s, const TrackPair& tp, std::int64_t y0, std::int64_t c, int d, Budget& budget) {
  const auto st = static_cast<std::int64_t>(s);
  std::int32_t prev[5] = {kMinusInf, kMinusInf, 0, kMinusInf, kMinusInf};
  std::int32_t best = 0;
  std::int64_t base = st * (y0 + d) + c - 3;
  std::int64_t y = y0;
  for (int step = 0; step < 48; ++step) {
    y += d;
    if (!in(y, tp.b)) break;
    std::int32_t cells[7];
    for (int j = 0; j < 7; ++j) {
      cells[j] = kMinusInf;
      if (!in(base + j, tp.a)) continue;
      std::int32_t top = kMinusInf;
      // prev[2] and cells[3] are the two centres, so prev[j - 1] stays on the diagonal, while
      // prev[j] and prev[j - 2] leave it by one and pay kGap.
      if (j >= 1 && j <= 5) top = std::max(top, prev[j - 1]);
      if (j <= 4) top = std::max(top, prev[j] + kGap);
      if (j >= 2) top = std::max(top, prev[j - 2] + kGap);
      if (top >= kAlive) cells[j] = top + score(tp, base + j, y, budget);
    }
    const auto row_best = best_cell(cells);
    if (!row_best) break;
    best = std::max(best, cells[*row_best]);
    if (cells[*row_best] < best - 10) break;
    // Keeps the five cells around the row's best one: best at 3 gives shift 1 and an unmoved
    // diagonal, best at 5 gives shift 2 and moves the band up by one. The base must move with it,
    // or prev would no longer line up with the next row.
    const int shift = std::clamp(static_cast<int>(*row_best) - 2, 0, 2);
    for (int i = 0; i < 5; ++i) prev[i] = cells[shift + i];
    base = base + shift - 1 + st * d;
  }
  return best;
}

// Returns the pairs beyond (x0, y0), nearest first and without the starting pair. The band reaches
// 16 * s cells to either side of the diagonal; when a path ends far off centre, the search
// restarts from its last pair.
std::vector<Pair> reach(std::size_t s, const TrackPair& tp, std::int64_t x0, std::int64_t y0, int d, Dp& dp,
                        Budget& budget) {
  const auto st = static_cast<std::int64_t>(s);
  const std::size_t width = 32 * s, mid = 16 * s;
  std::vector<Pair> out;
  for (;;) {
    const std::int64_t c = x0 - st * y0;
    dp.previous.assign(width + 1, kMinusInf);
    dp.previous[mid] = 0;
    dp.traceback.clear();
    std::int32_t overall = 0;
    std::optional<std::pair<std::size_t, std::size_t>> at;  // (row, cell)
    for (std::int64_t y = y0 + d; in(y, tp.b); y += d) {
      auto& trace = dp.traceback.emplace_back(width + 1, 0);
      dp.current.assign(width + 1, kMinusInf);
      const std::int64_t first = st * y + c - static_cast<std::int64_t>(mid);
      for (std::size_t k = 0; k <= width; ++k) {
        if (!in(first + static_cast<std::int64_t>(k), tp.a)) continue;
        std::int32_t cand = dp.previous[k];
        std::int8_t move = 0;
        // The straight move is taken first and a gap must be strictly better, so ties stay on the
        // diagonal.
        if (k < width && dp.previous[k + 1] + kGap > cand) cand = dp.previous[k + 1] + kGap, move = -1;
        if (k > 0 && dp.previous[k - 1] + kGap > cand) cand = dp.previous[k - 1] + kGap, move = 1;
        if (cand >= kAlive) {
          dp.current[k] = cand + score(tp, first + static_cast<std::int64_t>(k), y, budget);
          trace[k] = move;
        }
      }
      const auto row_best = best_cell(dp.current);
      if (!row_best) break;
      const std::int32_t value = dp.current[*row_best];
      // Only a strictly higher score moves the end, so a tail that gains nothing is cut off.
      if (value > overall) {
        overall = value;
        at = {dp.traceback.size() - 1, *row_best};
      } else if (value < overall - 20) {
        break;
      }
      // Cells too far behind the row's best are killed, so the next row cannot grow paths from
      // them.
      for (auto& cell : dp.current)
        if (cell < value - 20) cell = kMinusInf;
      std::swap(dp.previous, dp.current);
    }
    if (!at) return out;
    std::vector<Pair> traced;
    std::size_t k = at->second;
    for (std::size_t r = at->first + 1; r-- > 0;) {
      const std::int64_t y = y0 + d * static_cast<std::int64_t>(r + 1);
      traced.emplace_back(static_cast<std::uint32_t>(st * y + c - static_cast<std::int64_t>(mid) + static_cast<std::int64_t>(k)),
                          static_cast<std::uint32_t>(y));
      // Undoes the stored move: -1 came from cell k + 1, and 1 from cell k - 1.
      k = static_cast<std::size_t>(static_cast<std::int64_t>(k) - dp.traceback[r][k]);
    }
    out.insert(out.end(), traced.rbegin(), traced.rend());
    const auto [xe, ye] = out.back();
    const std::int64_t drift = static_cast<std::int64_t>(xe) - (st * static_cast<std::int64_t>(ye) + c);
    // With s = 1 a path that ends 8 or more off the diagonal is continued in a freshly centred
    // band. Each round adds at least one pair, so y advances and the loop ends.
    if (std::abs(drift) < 8 * st) return out;
    x0 = xe;
    y0 = ye;
  }
}

std::vector<Pair> extend(std::size_t s, const TrackPair& tp, std::uint32_t x0, std::uint32_t y0, Dp& dp,
                         Budget& budget) {
  std::vector<Pair> back = reach(s, tp, x0, y0, -1, dp, budget);
  std::vector<Pair> forward = reach(s, tp, x0, y0, 1, dp, budget);
  // The backward pairs come nearest first, so they are reversed to make the whole chain run
  // upwards in y.
  std::vector<Pair> out(back.rbegin(), back.rend());
  out.emplace_back(x0, y0);
  out.insert(out.end(), forward.begin(), forward.end());
  return out;
}

std::optional<double> rho(std::span<const double> a, std::span<const double> b, std::span<const Pair> pairs) {
  std::vector<double> x, y;
  for (const auto& [i, j] : pairs)
    if (std::isfinite(a[i]) && std::isfinite(b[j])) {
      x.push_back(a[i]);
      y.push_back(b[j]);
    }
  if (x.size() < 32) return std::nullopt;
  auto r = data_identity::spearman(x, y);
  if (!r) return std::nullopt;
  // The sign is dropped so that inverted tracks rate as high as equal ones.
  return std::abs(*r);
}

// Every chain must hold at least one pair, since front and back are read unchecked. None is
// returned without chains or when rho gives none, as with fewer than 32 kept pairs.
std::optional<Match> join(std::size_t s, const Track& a, const Track& b, std::vector<Chain> chains) {
  if (chains.empty()) return std::nullopt;
  // A chain that can precede another starts before it, so after sorting only earlier indices need
  // to be tried as predecessors.
  std::stable_sort(chains.begin(), chains.end(),
                   [](const Chain& l, const Chain& r) { return l.pairs.front() < r.pairs.front(); });
  const std::size_t n = chains.size();
  std::vector<std::size_t> score(n);
  std::vector<std::optional<std::size_t>> pred(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t best = 0;
    for (std::size_t j = 0; j < i; ++j) {
      const Pair last = chains[j].pairs.back(), first = chains[i].pairs.front();
      if (last.first < first.first && last.second < first.second && (!pred[i] || score[j] > best)) {
        best = score[j];
        pred[i] = j;
      }
    }
    // A path's score is its total number of pairs; a predecessor must end strictly before this
    // chain starts in both tracks.
    score[i] = chains[i].pairs.size() + best;
  }
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (score[i] >= score[end]) end = i;
  std::vector<std::size_t> path;
  for (std::optional<std::size_t> i = end; i; i = pred[*i]) path.push_back(*i);
  std::vector<Pair> pairs;
  for (auto it = path.rbegin(); it != path.rend(); ++it) pairs.insert(pairs.end(), chains[*it].pairs.begin(), chains[*it].pairs.end());

  const std::size_t m = pairs.size();
  std::vector<std::uint8_t> known(m), agree(m);
  std::size_t agrees = 0, disagrees = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const auto [ba, ka] = a.bit(pairs[i].first);
    const auto [bb, kb] = b.bit(pairs[i].second);
    known[i] = ka && kb;
    agree[i] = known[i] && ba == bb;
    agrees += agree[i];
    disagrees += known[i] && ba != bb;
  }
  // When most known bits differ, the tracks are taken as inverted and differing bits count as hits
  // below.
  const bool by_disagree = disagrees > agrees;
  std::vector<std::uint8_t> marked(m, 0);
  if (m > 15) {
    for (std::size_t start = 0; start + 16 <= m; ++start) {
      std::size_t k = 0, hit = 0;
      for (std::size_t i = start; i < start + 16; ++i) {
        k += known[i];
        hit += by_disagree ? (known[i] && !agree[i]) : agree[i];
      }
      // A window needs at least 8 known pairs to be judged. With 8 known, 5 hits mark all 16 pairs
      // (20 < 24), while 6 hits do not.
      if (k > 7 && 4 * hit < 3 * k)
        std::fill(marked.begin() + static_cast<std::ptrdiff_t>(start), marked.begin() + static_cast<std::ptrdiff_t>(start + 16), 1);
    }
  }
  const auto st = static_cast<std::int64_t>(s);
  auto diagonal = [&](const Pair& p) { return static_cast<std::int64_t>(p.first) - st * static_cast<std::int64_t>(p.second); };
  for (std::size_t i = 0; i < m;) {
    std::size_t e = i + 1;
    while (e < m && diagonal(pairs[e]) == diagonal(pairs[i])) ++e;
    // Runs of five pairs or fewer on one diagonal are too short to keep; six stay. Run lengths
    // ignore what the windows marked.
    if (e - i <= 5) std::fill(marked.begin() + static_cast<std::ptrdiff_t>(i), marked.begin() + static_cast<std::ptrdiff_t>(e), 1);
    i = e;
  }
  std::vector<Pair> kept;
  for (std::size_t i = 0; i < m; ++i)
    if (!marked[i] && std::isfinite(a.vals[pairs[i].first]) && std::isfinite(b.vals[pairs[i].second])) kept.push_back(pairs[i]);
  const auto r = rho(a.vals, b.vals, kept);
  if (!r) return std::nullopt;
  Match match;
  match.rho = *r;
  for (const auto& [x, y] : kept) {
    // Positions in the tracks become row numbers through each track's rows.
    match.rows.emplace_back(a.rows[x], b.rows[y]);
    match.values.emplace_back(a.vals[x], b.vals[y]);
  }
  return match;
}

}  // namespace qv::row_match
