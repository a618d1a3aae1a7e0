#include "qv-journal/ledger/family_probe.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "qv-journal/ledger/family_screen.h"
#include "qv-journal/ledger/series_lineup.h"
#include "qv-sys/thread_set.h"

namespace qv::data_identity {

namespace {

inline constexpr double kMinOverlap = 0.1;
// Series screened together against each part (see join).
inline constexpr std::size_t kSeriesPerBlock = 4;

using Times = std::span<const std::int64_t>;

// Spans and overlaps in 128 bits: time stamps far apart overflow 64.
bool overlaps_enough(std::int64_t a_first, std::int64_t a_last, std::int64_t b_first, std::int64_t b_last) {
  using Wide = __int128;
  const Wide overlap = Wide(std::min(a_last, b_last)) - Wide(std::max(a_first, b_first));
  if (overlap < 0) return false;
  const Wide a = std::max<Wide>(0, Wide(a_last) - Wide(a_first));
  const Wide b = std::max<Wide>(0, Wide(b_last) - Wide(b_first));
  return static_cast<double>(overlap) >= kMinOverlap * static_cast<double>(std::min(a, b));
}

// The index range of the time stamps inside [lo, hi].
std::pair<std::size_t, std::size_t> inside(Times t, std::int64_t lo, std::int64_t hi) {
  const auto from = std::lower_bound(t.begin(), t.end(), lo);
  const auto to = std::upper_bound(from, t.end(), hi);
  return {static_cast<std::size_t>(from - t.begin()), static_cast<std::size_t>(to - t.begin())};
}

// Equal time lists share a group, so that whether two lists agree is
// asked once per pair of groups.
struct Groups {
  std::vector<Times> lists;     // one per group
  std::vector<std::size_t> of;  // each input's group
};

Groups group_lists(const std::vector<Times>& inputs) {
  Groups g;
  std::unordered_multimap<std::string_view, std::size_t> seen;
  for (Times t : inputs) {
    const std::string_view bytes(reinterpret_cast<const char*>(t.data()), t.size_bytes());
    std::optional<std::size_t> found;
    for (auto [it, end] = seen.equal_range(bytes); it != end && !found; ++it)
      if (std::ranges::equal(g.lists[it->second], t)) found = it->second;
    if (!found) {
      found = g.lists.size();
      g.lists.push_back(t);
      seen.emplace(bytes, *found);
    }
    g.of.push_back(*found);
  }
  return g;
}

// Whether two time lists hold the same stamps wherever both spans reach:
// then either side's grid over their common span is the other's too.
bool agree(Times a, Times b) {
  const std::int64_t lo = std::max(a.front(), b.front()), hi = std::min(a.back(), b.back());
  if (lo > hi) return true;
  const auto [af, ae] = inside(a, lo, hi);
  const auto [bf, be] = inside(b, lo, hi);
  return std::equal(a.begin() + af, a.begin() + ae, b.begin() + bf, b.begin() + be);
}

// A path ranked over the part of its time stamps inside [lo, hi].
struct Reference {
  std::size_t first = 0;  // index of the reference window's first time stamp
  screen::Steps steps;
};

Reference reference(Times times, std::span<const double> values, std::int64_t lo, std::int64_t hi) {
  const auto [f, e] = inside(times, lo, hi);
  return {f, screen::steps_of(values.subspan(f, e - f))};
}

std::vector<Reference> references(const Series& g, std::int64_t lo, std::int64_t hi) {
  std::vector<Reference> out;
  for (const auto& c : g.candidates) out.push_back(reference(g.times, c, lo, hi));
  return out;
}

}  // namespace

// Which series share a time list, and, for a probe of modest size, the
// series' candidate paths ranked over all their time stamps, kept for
// every join. A larger probe ranks each series again in each join and lets
// the ranks go, so that they never hold more than one block of series
// (kSeriesPerBlock) at a time per thread beside the dataset itself.
struct FamilyProbe::Screen {
  static constexpr std::size_t kKeptValues = 4 * 1'048'576;
  std::vector<std::int64_t> steps;
  Groups groups;
  bool kept = false;
  std::vector<std::vector<Reference>> own;  // per series, per candidate, when kept
};

FamilyProbe::FamilyProbe() : lazy_(std::make_unique<Lazy>()) {}
FamilyProbe::FamilyProbe(FamilyProbe&&) noexcept = default;
FamilyProbe& FamilyProbe::operator=(FamilyProbe&&) noexcept = default;
FamilyProbe::~FamilyProbe() = default;

const std::vector<Series>& FamilyProbe::series() const {
  std::call_once(lazy_->grouped, [&] {
    // The rows were checked when the probe was made: group refuses nothing else.
    if (auto series = group(rows_)) lazy_->series = std::move(*series);
  });
  return lazy_->series;
}

const FamilyProbe::Screen& FamilyProbe::screen() const {
  std::call_once(lazy_->once, [&] {
    const std::vector<Series>& series = this->series();
    auto s = std::make_unique<Screen>();
    std::vector<Times> lists;
    std::size_t values = 0;
    for (const auto& g : series) {
      lists.emplace_back(g.times);
      values += g.times.size() * g.candidates.size();
    }
    s->steps.resize(series.size());
    sys::parallel_for_in_set(series.size(), sys::parallel_workers(),
                             [&](std::size_t i) { s->steps[i] = median_step(series[i].times); });
    s->groups = group_lists(lists);
    s->kept = values <= Screen::kKeptValues;
    if (s->kept) {
      s->own.resize(series.size());
      sys::parallel_for_in_set(series.size(), sys::compute_workers(), [&](std::size_t i) {
        const Series& g = series[i];
        if (!g.times.empty()) s->own[i] = references(g, g.times.front(), g.times.back());
      });
    }
    lazy_->screen = std::move(s);
  });
  return *lazy_->screen;
}

std::expected<FamilyProbe, JournalError> FamilyProbe::create(const value::Rows& rows) {
  if (auto ok = rows.check(); !ok) return std::unexpected(ok.error());
  FamilyProbe probe;
  probe.rows_ = rows;
  if (!rows.times.empty()) {
    const auto [lo, hi] = std::minmax_element(rows.times.begin(), rows.times.end());
    probe.span_ = {*lo, *hi};
  }
  return probe;
}

std::optional<double> FamilyProbe::join(std::span<const Member> members) const {
  if (!span_) return std::nullopt;
  std::vector<std::optional<Visible>> made(members.size());
  sys::parallel_for_in_set(members.size(), std::min(sys::compute_workers(), members.size() / 16 + 1),
                           [&](std::size_t i) {
                             const Member& m = members[i];
                             if (m.bar_times.empty()) return;
                             auto part = visible({.held_back = std::nullopt,
                                                  .bar_times = m.bar_times,
                                                  .returns = m.returns,
                                                  .start = m.bar_times.front(),
                                                  .end = m.bar_times.back()});
                             if (part) made[i] = std::move(*part);
                           });
  std::vector<Visible> parts;
  for (auto& part : made)
    if (part) parts.push_back(std::move(*part));
  const bool any_overlaps = std::any_of(parts.begin(), parts.end(), [&](const Visible& v) {
    return overlaps_enough(v.start, v.end, span_->first, span_->second);
  });
  if (!any_overlaps) return std::nullopt;

  // What follows answers as verdict_in over every part in order, with the
  // candidates that the screen proves different left out (family_screen.cc).
  const Screen& own = screen();
  const std::vector<Series>& series = this->series();
  std::int64_t parts_lo = parts.front().times.front(), parts_hi = parts.front().times.back();
  std::vector<Times> part_lists;
  for (const auto& v : parts) {
    parts_lo = std::min(parts_lo, v.times.front());
    parts_hi = std::max(parts_hi, v.times.back());
    part_lists.emplace_back(v.times);
  }
  const Groups part_groups = group_lists(part_lists);
  const std::size_t series_groups = own.groups.lists.size();
  std::vector<char> agreeing(part_groups.lists.size() * series_groups);
  sys::parallel_for_in_set(part_groups.lists.size(), sys::parallel_workers(), [&](std::size_t p) {
    for (std::size_t s = 0; s < series_groups; ++s)
      agreeing[p * series_groups + s] = agree(part_groups.lists[p], own.groups.lists[s]);
  });

  // Each part ranked once over the probe's span (a family file holds at
  // most 1,048,576 values in all).
  std::vector<Reference> mine(parts.size());
  sys::parallel_for_in_set(parts.size(), sys::compute_workers(), [&](std::size_t pi) {
    mine[pi] = reference(parts[pi].times, parts[pi].running_sum, span_->first, span_->second);
  });

  // First, series by series, which candidates of which parts the screen
  // cannot pass over. A series reaching past the parts is ranked over their
  // span, so that values no part meets do not loosen the bound.
  std::vector<std::size_t> first_candidate(series.size() + 1, 0);
  for (std::size_t si = 0; si < series.size(); ++si)
    first_candidate[si + 1] = first_candidate[si] + series[si].candidates.size();
  const std::size_t candidates = first_candidate.back();
  std::vector<char> open(parts.size() * candidates, 0);
  // Series in blocks, each block against every part in turn, so that a
  // part's ranks are read from memory once per block rather than once per
  // series: most pairs are settled after the first few cache lines.
  const std::size_t blocks = (series.size() + kSeriesPerBlock - 1) / kSeriesPerBlock;
  sys::parallel_for_in_set(blocks, sys::compute_workers(), [&](std::size_t block) {
    const std::size_t s_from = block * kSeriesPerBlock, s_to = std::min(series.size(), s_from + kSeriesPerBlock);
    std::vector<Reference> fresh[kSeriesPerBlock];
    const std::vector<Reference>* refs[kSeriesPerBlock] = {};
    for (std::size_t si = s_from; si < s_to; ++si) {
      const Series& g = series[si];
      if (g.times.empty()) continue;
      const bool whole = g.times.front() >= parts_lo && g.times.back() <= parts_hi;
      std::vector<Reference>& ranked = fresh[si - s_from];
      if (!own.kept || !whole)
        ranked = references(g, whole ? g.times.front() : parts_lo, whole ? g.times.back() : parts_hi);
      refs[si - s_from] = own.kept && ranked.empty() ? &own.own[si] : &ranked;
    }
    for (std::size_t pi = 0; pi < parts.size(); ++pi) {
      const Visible& v = parts[pi];
      for (std::size_t si = s_from; si < s_to; ++si) {
        const Series& g = series[si];
        if (g.times.empty()) continue;
        const std::int64_t lo = std::max(v.times.front(), g.times.front());
        const std::int64_t hi = std::min(v.times.back(), g.times.back());
        if (lo > hi) continue;  // they never meet: no correlation at all
        char* flags = open.data() + pi * candidates + first_candidate[si];
        if (!agreeing[part_groups.of[pi] * series_groups + own.groups.of[si]]) {
          std::fill(flags, flags + g.candidates.size(), 1);
          continue;
        }
        const auto [vf, ve] = inside(v.times, lo, hi);
        const std::size_t g_at = inside(g.times, lo, hi).first;
        const std::vector<Reference>& r = *refs[si - s_from];
        for (std::size_t c = 0; c < g.candidates.size(); ++c)
          flags[c] = !screen::not_same(mine[pi].steps, vf - mine[pi].first, r[c].steps, g_at - r[c].first, ve - vf);
      }
    }
  });

  // Then the full comparison of what is left, part by part in order, on
  // threads only for the parts the screen left open.
  std::vector<std::size_t> left;
  for (std::size_t pi = 0; pi < parts.size(); ++pi) {
    const char* flags = open.data() + pi * candidates;
    if (std::find(flags, flags + candidates, 1) != flags + candidates) left.push_back(pi);
  }
  const Window all_time{};
  std::vector<std::optional<double>> found(parts.size());
  std::atomic<std::size_t> first{parts.size()};
  sys::parallel_for_in_set(left.size(), sys::parallel_workers(), [&](std::size_t li) {
    const std::size_t pi = left[li];
    const char* flags = open.data() + pi * candidates;
    if (pi > first.load()) return;
    const Visible& v = parts[pi];
    const std::int64_t v_step = median_step(v.times);
    for (std::size_t si = 0; si < series.size(); ++si) {
      const Series& g = series[si];
      for (std::size_t c = 0; c < g.candidates.size(); ++c) {
        if (!flags[first_candidate[si] + c]) continue;
        const auto r = window_rho(v, v_step, g, own.steps[si], g.candidates[c], all_time);
        if (r && *r >= kSameRho) {
          found[pi] = r;
          for (std::size_t seen = first.load(); pi < seen && !first.compare_exchange_weak(seen, pi);) {
          }
          return;
        }
      }
    }
  });
  const std::size_t at = first.load();
  return at < parts.size() ? found[at] : std::nullopt;
}

}  // namespace qv::data_identity
