/*
 * Decides whether one ledger's stored values or its time span touch the visible parts. line()
 * first compares values at matching times, and may go on to search() when no part holds the start
 * time or the verdicts include a difference but no match. search() joins the values against an
 * index that built() makes once and keeps, even when it failed. The search outcome lives in the
 * caller's memo, so a memo must stay with one ledger's values.
 */
#include "qv-journal/ledger/touch_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv-journal/ledger/series_lineup.h"
#include "qv-journal/ledger/value_scan.h"

namespace qv::value {

namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace

// A missing span counts as touching. The span's end is exclusive and a part's end inclusive, so a
// span that starts exactly at the part's end still touches it.
bool TouchIndex::span_touches(const std::optional<std::pair<std::int64_t, std::int64_t>>& span) const {
  if (!span) return true;
  return std::any_of(visibles_.begin(), visibles_.end(),
                     [&](const data_identity::Visible& v) { return span->first <= v.end && span->second > v.start; });
}

const std::expected<TouchIndex::Keyed, row_match::Bound>& TouchIndex::built() {
  if (keyed_) return *keyed_;
  row_match::Budget budget{limits_.entries, limits_.work, {}};
  std::vector<row_match::Track> tracks;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < visibles_.size(); ++i)
    if (auto t = row_match::Track::create(visibles_[i].returns, 1, budget)) {
      // A part that yields no track is skipped, so track and part numbers can drift apart;
      // positions maps one to the other and must grow in step with tracks.
      tracks.push_back(std::move(*t));
      positions.push_back(i);
    }
  auto index = row_match::Index::unkeyed(std::move(tracks), 1, true);
  if (!index) {
    keyed_.emplace(std::unexpected(index.error()));
  } else if (auto made = index->add_keys(budget); !made) {
    keyed_.emplace(std::unexpected(made.error()));
  } else {
    keyed_.emplace(Keyed{std::move(*index), std::move(positions)});
  }
  return *keyed_;
}

// Returns the first join that passes the tests, trying the readings in turn under one budget,
// separate from the one spent on building the index.
std::variant<NoHit, Hit, row_match::Bound> TouchIndex::search(std::span<const double> stored) {
  const auto& keyed = built();
  if (!keyed) return keyed.error();
  row_match::Budget budget{limits_.entries, limits_.work, {}};
  for (const auto& series : readings(stored)) {
    auto track = row_match::Track::create(series, 1, budget);
    if (!track) continue;
    Lanes lanes;
    if (auto bound = scan_against(keyed->index, *track, 1, budget, lanes)) return *bound;
    for (std::size_t lane : lanes.order) {
      const auto& v = visibles_[keyed->positions[lane]];
      for (std::uint8_t same : {1, 0}) {
        auto m = row_match::join(1, keyed->index.tracks[lane], *track, lanes.chains(lane, same));
        if (!m || m->rows.size() < 150 || m->rho < 0.9) continue;
        auto in_range = [&](std::int64_t t) { return v.start <= t && t <= v.end; };
        const auto own = static_cast<std::size_t>(std::count_if(v.times.begin(), v.times.end(), in_range));
        if (own == 0) continue;
        const auto paired = static_cast<std::size_t>(std::count_if(
            m->rows.begin(), m->rows.end(), [&](const row_match::Pair& p) { return in_range(v.times[p.first]); }));
        // At least a tenth of the part's rows inside its visible range must be paired, rounded up:
        // 251 such rows need 26.
        if (paired < std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(0.1 * static_cast<double>(own)))))
          continue;
        const auto first = std::min_element(m->rows.begin(), m->rows.end(),
                                             [](const row_match::Pair& a, const row_match::Pair& b) { return a.second < b.second; });
        return Hit{keyed->positions[lane], first->first, first->second};
      }
    }
  }
  return NoHit{};
}

std::expected<LineResult, JournalError> TouchIndex::line(bool want_values, std::int64_t start,
                                                         const std::optional<std::vector<double>>& stored,
                                                         std::optional<std::pair<std::int64_t, std::int64_t>> span,
                                                         Memo& memo) {
  using data_identity::Answer;
  const bool values = want_values && stored && !visibles_.empty();
  std::vector<Answer> verdicts;
  if (values) {
    for (const auto& v : visibles_) {
      // The part is compared only when one of its rows has exactly the start time; the last such
      // row is taken.
      const auto after = std::upper_bound(v.times.begin(), v.times.end(), start);
      if (after == v.times.begin() || *(after - 1) != start) continue;
      const auto g = static_cast<std::size_t>(after - 1 - v.times.begin());
      const std::size_t n = std::min(g + stored->size(), v.times.size()) - g;
      const std::span<const std::int64_t> times(v.times.data() + g, n);
      auto groups = data_identity::group({times, {{"stored", std::span(*stored).first(n)}}, std::nullopt});
      if (!groups) return std::unexpected(groups.error());
      // The last window ends just before the visible range; the guard keeps the subtraction from
      // overflowing at the lowest time.
      const std::vector<data_identity::Window> windows{
          {}, {v.start, v.end}, {kMin, v.start == kMin ? kMin : v.start - 1}};
      verdicts.push_back(data_identity::verdict_in(v, *groups, windows).answer);
    }
  }
  auto has = [&](Answer a) { return std::find(verdicts.begin(), verdicts.end(), a) != verdicts.end(); };
  LineResult out;
  if (has(Answer::same)) {
    out.touches = span_touches(span);
    return out;
  }
  // Without a same or different verdict, a touching span settles the matter. Failing that, the
  // search runs only when values can be compared and no part holds the start.
  if (!(values && has(Answer::different))) {
    if (span && span_touches(span)) {
      out.touches = true;
      return out;
    }
    if (!(verdicts.empty() && values)) return out;
  }
  if (!memo) memo = search(*stored);
  if (auto* bound = std::get_if<row_match::Bound>(&*memo)) {
    out.over = out.touches = true;
    out.bound = *bound;
  } else if (auto* hit = std::get_if<Hit>(&*memo)) {
    const auto& v = visibles_[hit->visible];
    const auto m = static_cast<double>(data_identity::median_step(v.times));
    // The distance between two 64-bit times may not fit in 64 bits, hence the wider subtraction.
    const double d = v.times.size() < 2 ? m
                                        : static_cast<double>(static_cast<__int128>(v.times.back()) - v.times.front()) /
                                              static_cast<double>(v.times.size() - 1);
    // The implied start is the time of the visible row that faces ledger row 0. If that lies
    // before the part's first row, it is extrapolated by the mean step: 100 daily rows back give 2
    // days of slack, so with 1.5 median steps the tolerance is 3.5 days.
    double implied = 0, slack = 0;
    if (hit->visible_row >= hit->ledger_row) {
      implied = static_cast<double>(v.times[hit->visible_row - hit->ledger_row]);
    } else {
      const double q = static_cast<double>(hit->ledger_row - hit->visible_row) * d;
      implied = static_cast<double>(v.times.front()) - q;
      slack = 0.02 * q;
    }
    out.touches = std::abs(implied - static_cast<double>(start)) > 1.5 * m + slack || span_touches(span);
  }
  return out;
}

}  // namespace qv::value
