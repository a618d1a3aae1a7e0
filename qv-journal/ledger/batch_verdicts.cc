/*
 * Decides for each asked part whether some series holds the same data, by rank correlation of
 * their differences on a common time grid. The Ctx constructor groups the time lists into bases;
 * verdicts_of then lays a part and each series candidate onto one base, cuts both to the range
 * they share in each window, and compares 1-step and 5-step differences at offsets 0, +1 and -1.
 * Ranks come from Seq, which sorts once, and pass through cuts to quotient. The laid members and
 * their kept cuts live for one verdicts_of call and are shared by the parts asked in it.
 */
#include "qv-journal/ledger/batch_verdicts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

#include "qv-journal/ledger/series_lineup.h"

namespace qv::data_identity::batch {

namespace {

using Times = std::span<const std::int64_t>;

// Both ends are included, and t must ascend for the binary searches. The second search starts at
// from, so lo above hi gives an empty span, not a reversed one.
Times inside(Times t, std::int64_t lo, std::int64_t hi) {
  const auto from = std::lower_bound(t.begin(), t.end(), lo);
  return Times(from, std::upper_bound(from, t.end(), hi));
}

// Means and sums in position order, as data_identity::spearman takes them,
// so that both give the same correlation to the last bit.
Centred centre(std::vector<double> ranks) {
  // Empty ranks make the mean 0/0, but the loop then has nothing to apply it to: squares stays 0
  // and quotient gives no value.
  Centred c;
  const double mean = std::accumulate(ranks.begin(), ranks.end(), 0.0) / static_cast<double>(ranks.size());
  for (double& r : ranks) {
    r -= mean;
    c.squares += r * r;
  }
  c.ranks = std::move(ranks);
  return c;
}

// Gives tied values the mean of the ranks they span. Sorted values 1, 2, 2, 5 have their tie at e
// = 1, f = 2, so both get (1 + 2) / 2 + 1 = 2.5. The order must hold each position of the window
// once and none outside it, since a rank is stored at position minus start.
std::vector<double> ranks_along(std::span<const double> diffs, std::span<const std::uint32_t> in_value_order,
                                std::size_t start, std::size_t length) {
  std::vector<double> ranks(length);
  for (std::size_t e = 0; e < in_value_order.size();) {
    std::size_t f = e;
    while (f + 1 < in_value_order.size() && diffs[in_value_order[f + 1]] == diffs[in_value_order[e]]) ++f;
    const double rank = static_cast<double>(e + f) / 2.0 + 1.0;
    for (std::size_t k = e; k <= f; ++k) ranks[in_value_order[k] - start] = rank;
    e = f + 1;
  }
  return ranks;
}

// The ranks of a window without one of its ends, from the whole window's.
std::vector<double> without(std::span<const double> diffs, std::span<const double> ranks, std::size_t start,
                            bool first) {
  const std::size_t n = ranks.size();
  // Needs the ranks before centring. Taking one value out lowers each greater one by 1 and each
  // equal one by 0.5: 2, 2, 5 with ranks 1.5, 1.5, 3 leaves ranks 1 and 2 once the first 2 goes.
  // Halves are exact in a double, so this equals a fresh ranking without another sort.
  const double dropped = diffs[first ? start : start + n - 1];
  std::vector<double> out;
  out.reserve(n - 1);
  for (std::size_t i = first ? 1 : 0; i < (first ? n : n - 1); ++i) {
    const double v = diffs[start + i];
    out.push_back(ranks[i] - (v > dropped ? 1.0 : v == dropped ? 0.5 : 0.0));
  }
  return out;
}

std::optional<double> quotient(const Centred& a, const Centred& b) {
  // A window of equal values has no spread, so its squares are 0 and there is no correlation to
  // give.
  if (a.squares <= 0 || b.squares <= 0) return std::nullopt;
  double cov = 0;
  for (std::size_t i = 0; i < a.ranks.size(); ++i) cov += a.ranks[i] * b.ranks[i];
  const double r = cov / (std::sqrt(a.squares) * std::sqrt(b.squares));
  if (!std::isfinite(r)) return std::nullopt;
  // Rounding can carry the quotient just past 1 or -1.
  return std::clamp(r, -1.0, 1.0);
}

// One member laid onto one base: its 1-step differences, its 5-step
// differences in five phases, and per window its own grid range and cuts.
struct Laid {
  struct Own {
    // Grid positions [first, end) that the member covers inside the window, or 0, 0 when the two
    // do not meet.
    std::size_t first = 0, end = 0;
    std::optional<Cuts> one, five;
  };
  Seq one;
  std::array<Seq, 5> five;
  std::vector<Own> own;
  // The cuts last computed for another range, per step.
  mutable std::array<std::optional<std::tuple<std::size_t, std::size_t, std::size_t, Cuts>>, 2> slot;

  // The times must not be empty, as front() and back() are read; verdicts_of skips members without
  // a base, which are the empty ones. Cuts are computed here for the member's own range because a
  // partner that covers at least as much meets exactly that range.
  Laid(Times grid, Times times, std::span<const double> values, std::span<const Window> windows) {
    const std::vector<double> laid = as_of(times, values, grid);
    one = Seq::create(diffs(laid, 1));
    for (std::size_t p = 0; p < 5; ++p)
      five[p] = Seq::create(p < laid.size() ? diffs(std::span(laid).subspan(p), 5) : std::vector<double>{});
    for (const auto& w : windows) {
      Own o;
      const std::int64_t lo = std::max(w.first, times.front()), hi = std::min(w.last, times.back());
      if (lo <= hi) {
        const Times range = inside(grid, lo, hi);
        o.first = static_cast<std::size_t>(range.data() - grid.data());
        o.end = o.first + range.size();
      }
      // Grid position g is entry g / 5 of phase g % 5. A range of 101 points from position 12 is
      // phase 2, entry 2, with (101 - 1) / 5 = 20 differences; points after the last full step of
      // five are left out. Testing count >= 1 first keeps count - 1 from wrapping.
      const std::size_t count = o.end - o.first;
      if (count >= 1 && count - 1 >= kMinDiffs) o.one = cuts(one, o.first, count - 1);
      if (count >= 1 && (count - 1) / 5 >= kMinDiffs) o.five = cuts(five[o.first % 5], o.first / 5, (count - 1) / 5);
      own.push_back(std::move(o));
    }
  }

  const Seq& seq(int step, std::size_t first) const { return step == 0 ? one : five[first % 5]; }

  // The cuts of the difference window over grid range [first, end).
  const Cuts& side(std::size_t w, int step, std::size_t first, std::size_t end, std::size_t start,
                   std::size_t length) const {
    const Own& o = own[w];
    const auto& mine = step == 0 ? o.one : o.five;
    if (o.first == first && o.end == end && mine) return *mine;
    // One slot per step, keyed by what fixes the difference window: for 5 steps, [12, 113) and
    // [12, 115) both give phase 2, start 2, length 20 and share their cuts. The returned reference
    // lasts until the next miss on the same step of this member.
    auto& s = slot[step];
    const std::size_t phase = step == 0 ? 0 : first % 5;
    if (!s || std::get<0>(*s) != phase || std::get<1>(*s) != start || std::get<2>(*s) != length)
      s.emplace(phase, start, length, cuts(seq(step, first), start, length));
    return std::get<3>(*s);
  }
};

std::optional<double> offset_rho(const Seq& va, const std::optional<Centred>& ca, std::size_t sa, const Seq& vb,
                                 const std::optional<Centred>& cb, std::size_t sb, std::size_t length) {
  // Kept ranks serve only when both sides have them for this cut; a missing value on either side
  // sends the raw differences of both to spearman.
  if (ca && cb) return quotient(*ca, *cb);
  return spearman(std::span(va.diffs).subspan(sa, length), std::span(vb.diffs).subspan(sb, length));
}

}  // namespace

// First fit, so the order of the lists decides the grouping. A join adds times only outside the
// base's span, so lists joined earlier still agree with it. Times added in front shift positions,
// though, so take positions in a base only after the last list is in.
Bases bases(std::span<const std::span<const std::int64_t>> lists) {
  Bases out;
  for (const auto& list : lists) {
    if (list.empty()) {
      out.of.emplace_back();
      continue;
    }
    std::optional<std::size_t> joined;
    for (std::size_t b = 0; b < out.bases.size() && !joined; ++b) {
      auto& base = out.bases[b];
      const std::int64_t lo = std::max(base.front(), list.front()), hi = std::min(base.back(), list.back());
      const Times mine = lo <= hi ? inside(list, lo, hi) : Times();
      const Times theirs = lo <= hi ? inside(base, lo, hi) : Times();
      // Lists whose spans do not overlap compare two empty ranges, which are equal, and so they
      // join.
      if (!std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end())) continue;
      const Times before(list.begin(), std::lower_bound(list.begin(), list.end(), base.front()));
      const Times after(std::upper_bound(list.begin(), list.end(), base.back()), list.end());
      base.insert(base.begin(), before.begin(), before.end());
      base.insert(base.end(), after.begin(), after.end());
      joined = b;
    }
    if (!joined) {
      joined = out.bases.size();
      out.bases.emplace_back(list.begin(), list.end());
    }
    out.of.push_back(joined);
  }
  return out;
}

Seq Seq::create(std::vector<double> d) {
  Seq s;
  s.missing.assign(d.size() + 1, 0);
  for (std::size_t i = 0; i < d.size(); ++i) {
    // NaN and infinite differences stay out of the order; a NaN would also break the strict
    // ordering the sort relies on.
    const bool finite = std::isfinite(d[i]);
    s.missing[i + 1] = s.missing[i] + (finite ? 0 : 1);
    if (finite) s.order.push_back(static_cast<std::uint32_t>(i));
  }
  std::stable_sort(s.order.begin(), s.order.end(), [&](std::uint32_t a, std::uint32_t b) { return d[a] < d[b]; });
  s.diffs = std::move(d);
  return s;
}

// Filtering the full order spares each window its own sort, at the cost of walking all finite
// positions.
std::vector<std::uint32_t> Seq::along(std::size_t start, std::size_t length) const {
  std::vector<std::uint32_t> out;
  out.reserve(length);
  for (std::uint32_t p : order)
    if (p >= start && p < start + length) out.push_back(p);
  return out;
}

Centred centred_along(std::span<const double> diffs, std::span<const std::uint32_t> in_value_order, std::size_t start,
                      std::size_t length) {
  return centre(ranks_along(diffs, in_value_order, start, length));
}

Cuts cuts(const Seq& seq, std::size_t s, std::size_t b) {
  Cuts out;
  // The lengths b - 1 below would wrap at 0.
  if (b == 0) return out;
  if (seq.complete(s, b)) {
    const std::vector<double> ranks = ranks_along(seq.diffs, seq.along(s, b), s, b);
    out.drop_first = centre(without(seq.diffs, ranks, s, true));
    out.drop_last = centre(without(seq.diffs, ranks, s, false));
    out.whole = centre(ranks);
    return out;
  }
  // A value missing only at one end still leaves the cut without that end; one missing in the
  // middle leaves all three cuts empty.
  if (seq.complete(s + 1, b - 1)) out.drop_first = centred_along(seq.diffs, seq.along(s + 1, b - 1), s + 1, b - 1);
  if (seq.complete(s, b - 1)) out.drop_last = centred_along(seq.diffs, seq.along(s, b - 1), s, b - 1);
  return out;
}

// Parts and series are held as spans, so the caller must keep both alive while this object is
// used.
Ctx::Ctx(std::span<const Visible> parts, std::span<const Series> series, std::vector<Window> windows)
    : parts_(parts), series_(series), windows_(std::move(windows)) {
  std::vector<Times> part_times, series_times;
  for (const auto& p : parts_) {
    part_steps_.push_back(median_step(p.times));
    part_times.emplace_back(p.times);
  }
  for (const auto& s : series_) {
    series_steps_.push_back(median_step(s.times));
    series_times.emplace_back(s.times);
  }
  part_bases_ = bases(part_times);
  series_bases_ = bases(series_times);
}

std::vector<VerdictIn> Ctx::verdicts_of(std::span<const std::size_t> asked) const {
  // (on a series base, base, member: a part, or a series and its candidate)
  using Key = std::tuple<bool, std::size_t, bool, std::size_t, std::size_t>;
  // The key starts with the kind of base because both groups number theirs from 0. Insertions into
  // a map leave references to its elements valid, so a part's Laid can be held while its partners
  // are added.
  std::map<Key, Laid> laid;
  auto lay = [&](bool on_series, std::size_t base, bool is_part, std::size_t member, std::size_t cand) -> const Laid& {
    const Key key{on_series, base, is_part, member, cand};
    auto it = laid.find(key);
    if (it != laid.end()) return it->second;
    const auto& grid = (on_series ? series_bases_ : part_bases_).bases[base];
    const Times times = is_part ? Times(parts_[member].times) : Times(series_[member].times);
    const std::span<const double> values =
        is_part ? std::span<const double>(parts_[member].running_sum) : series_[member].candidates[cand];
    return laid.emplace(key, Laid(grid, times, values, windows_)).first->second;
  };

  std::vector<VerdictIn> answers;
  for (std::size_t v : asked) {
    VerdictIn answer;
    bool compared = false, same = false;
    const auto& v_base = part_bases_.of[v];
    for (std::size_t s = 0; s < series_.size() && v_base && !same; ++s) {
      const auto& s_base = series_bases_.of[s];
      if (!s_base) continue;
      // The side with the larger median step lends the grid, and the part does on a tie: a daily
      // part against a two-day series is read on the series' base.
      const bool on_series = part_steps_[v] < series_steps_[s];
      const std::size_t base = on_series ? *s_base : *v_base;
      const Laid& a = lay(on_series, base, true, v, 0);
      for (std::size_t c = 0; c < series_[s].candidates.size() && !same; ++c) {
        const Laid& b = lay(on_series, base, false, s, c);
        for (std::size_t w = 0; w < windows_.size() && !same; ++w) {
          // Positions can be compared directly because both members are laid onto the same base.
          const std::size_t first = std::max(a.own[w].first, b.own[w].first);
          const std::size_t end = std::min(a.own[w].end, b.own[w].end);
          if (first >= end) continue;
          const std::size_t points = end - first;
          std::optional<double> r;
          for (int step = 0; step < 2; ++step) {
            const std::size_t start = step == 0 ? first : first / 5;
            const std::size_t n = step == 0 ? points - 1 : (points - 1) / 5;
            if (n < kMinDiffs) continue;
            const Cuts& ca = a.side(w, step, first, end, start, n);
            const Cuts& cb = b.side(w, step, first, end, start, n);
            const Seq& sa = a.seq(step, first);
            const Seq& sb = b.seq(step, first);
            std::optional<double> best;
            // Offset 0 first, then a one ahead of b, then b one ahead of a; the shifted pairs have
            // n - 1 values each. The sign is dropped, so a rho of -0.99 counts as 0.99.
            for (auto rho : {offset_rho(sa, ca.whole, start, sb, cb.whole, start, n),
                             offset_rho(sa, ca.drop_first, start + 1, sb, cb.drop_last, start, n - 1),
                             offset_rho(sa, ca.drop_last, start, sb, cb.drop_first, start + 1, n - 1)})
              if (rho && (!best || std::abs(*rho) > *best)) best = std::abs(*rho);
            if (best && (!r || *best > *r)) r = best;
          }
          if (!r) continue;
          compared = true;
          if (*r >= kSameRho) {
            // The first match ends every loop through its condition, so the correlation reported
            // is that match's and not the greatest over all series.
            answer = {Answer::same, *r};
            same = true;
          }
        }
      }
    }
    // A part with no correlation at all, for want of overlap, differences or spread, is kept apart
    // from one that was compared and fell short.
    if (!same) answer.answer = compared ? Answer::different : Answer::not_comparable;
    answers.push_back(answer);
  }
  return answers;
}

}  // namespace qv::data_identity::batch
