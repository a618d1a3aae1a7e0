/*
 * Searches each family of slices for one whose returns match a lane of the target's value paths,
 * and answers with one Join per family. value_joins_on first prepares a Probe of the target for
 * every stride in use, then picks for each family either a search slice by slice against the
 * target's keyed index or one search that indexes the family's slices instead. Threads take these
 * searches from a shared list and store their results in slots, which are merged strictly in list
 * order, so the outcome does not hang on which thread finishes first. The probes are complete
 * before the threads start and are only read from then on.
 */
#include "qv-journal/ledger/value_joins.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "qv-journal/ledger/row_match_align.h"
#include "qv-journal/ledger/row_match_seeds.h"
#include "qv-journal/ledger/series_lineup.h"
#include "qv-journal/ledger/value_probe.h"
#include "qv-journal/ledger/value_scan.h"

namespace qv::value {

namespace {

using data_identity::FamilySlice;
using row_match::Bound;
using row_match::Budget;
using row_match::Chain;
using row_match::Track;

// Larger than any slice number, so no slice counts as coming after a join until one is found.
constexpr std::size_t kNoJoin = std::numeric_limits<std::size_t>::max();

// The slice was not searched, because an earlier slice of its family had already joined.
struct Skipped {};
// A search that ran to its end. rho has a meaning only when joined is set; work is charged to the
// family either way.
struct Scored {
  bool joined = false;
  double rho = 0;
  std::uint64_t work = 0;
};
using Done = std::variant<Skipped, Scored, Bound, JournalError>;

// The stride of a slice, at least 1. The table may be shorter than the families or have short
// rows: a missing entry, 0 and 1 all mean stride 1.
std::size_t stride_of(const Strides& strides, std::size_t family, std::size_t slice) {
  if (family >= strides.table.size() || slice >= strides.table[family].size()) return 1;
  const std::size_t stride = strides.table[family][slice];
  return stride < 2 ? 1 : stride;
}

// The first lane, in the order first hit, whose same chains or else flipped
// chains give a match that passes the gates.
std::optional<double> settle(const Lanes& lanes, const Probe& probe, const Track& slice_track, std::size_t s,
                             const Gates& gates) {
  for (std::size_t lane : lanes.order) {
    for (std::uint8_t same : {1, 0}) {
      std::vector<Chain> picked = lanes.chains(lane, same);
      if (picked.empty()) continue;
      auto m = row_match::join(s, probe.index.tracks[lane], slice_track, std::move(picked));
      // The first match to pass wins, even if a later lane would correlate more strongly. One that
      // fails the gates does not end the search.
      if (m && gates.pass(lane, *m)) return m->rho;
    }
  }
  return std::nullopt;
}

// What all threads of one value_joins_on call share. The target, families and strides are borrowed
// and must outlive it.
struct Call {
  const Rows& target;
  std::int64_t lo, hi, step;
  std::span<const std::vector<FamilySlice>> families;
  const Strides& strides;
  std::size_t workers;
  Limits limits;
  std::map<std::size_t, Probe> probes;
  std::vector<std::atomic<std::size_t>> first_join;
  std::mutex family_mutex;  // one family search at a time: each runs a threaded seed scan

  Call(const Rows& t, std::int64_t l, std::int64_t h, std::int64_t st, std::span<const std::vector<FamilySlice>> f,
       const Strides& s, std::size_t w, Limits lim)
      : target(t), lo(l), hi(h), step(st), families(f), strides(s), workers(w), limits(lim), first_join(f.size()) {
    // A default atomic holds 0, which would read as a join in slice 0 and make every later slice
    // skip its search.
    for (auto& j : first_join) j.store(kNoJoin);
  }

  // Each search starts with a fresh allowance. The sum over a family's searches is held to the
  // same work limit when the results are merged.
  Budget budget() const { return {limits.entries, limits.work, {}}; }

  Gates gates_of(const Probe& probe, const data_identity::Visible& v, std::size_t stride) const {
    return Gates{probe, v.times, lo, hi, step, stride == 1 ? std::size_t{150} : std::size_t{60}};
  }

  // Lowers the family's first joined slice to j and never raises it. A failed exchange reloads
  // seen, so the loop ends once another thread has stored something as low: with 7 held and
  // threads bringing 5 and 3, 3 remains in either order.
  void lower_first_join(std::size_t k, std::size_t j) {
    std::size_t seen = first_join[k].load();
    while (j < seen && !first_join[k].compare_exchange_weak(seen, j)) {
    }
  }

  Done slice_search(std::size_t k, std::size_t j) {
    // Only a join in a lower slice allows skipping, since the merge would drop this result anyway.
    // A slice below the known join must still run, because its own join would take precedence.
    if (first_join[k].load() < j) return Skipped{};
    auto v = data_identity::visible(families[k][j]);
    if (!v) return v.error();
    Budget budget = this->budget();
    auto track = Track::create(v->returns, 1, budget);
    // Without a track there is nothing to match; that is a plain miss, not an error, and the work
    // done so far still counts.
    if (!track) return Scored{false, 0, budget.work.sum()};
    const std::size_t stride = stride_of(strides, k, j);
    const Probe& probe = probes.at(stride);
    const Gates gates = gates_of(probe, *v, stride);
    const std::size_t s = std::max<std::size_t>(probe.index.stride, 1);
    Lanes lanes;
    if (auto bound = scan_against(probe.index, *track, s, budget, lanes)) return *bound;
    const auto rho = settle(lanes, probe, *track, s, gates);
    if (rho) lower_first_join(k, j);
    return Scored{rho.has_value(), rho.value_or(0), budget.work.sum()};
  }

  Done family_search(std::size_t k) {
    std::lock_guard lock(family_mutex);
    const auto& slices = families[k];
    std::vector<data_identity::Visible> parts;
    // All slices are cut before any matching, so one malformed slice fails the whole family, even
    // if another would have joined.
    for (const auto& slice : slices) {
      auto v = data_identity::visible(slice);
      if (!v) return v.error();
      parts.push_back(std::move(*v));
    }
    Budget budget = this->budget();
    // Each stride has its own probe, so slices are grouped by it. The map visits strides
    // ascending: slices 0, 1, 2 with strides 5, 1, 5 are tried in the order 1, 0, 2.
    std::map<std::size_t, std::vector<std::pair<std::size_t, Track>>> by_stride;  // (slice, track)
    for (std::size_t j = 0; j < parts.size(); ++j)
      if (auto t = Track::create(parts[j].returns, 1, budget)) by_stride[stride_of(strides, k, j)].emplace_back(j, std::move(*t));
    for (auto& [stride, members] : by_stride) {
      std::vector<Track> tracks;
      // Leads from a track's number in the index back to its slice. The two differ when strides
      // vary or a slice has no track: if slice 1 of three has none, track 1 is slice 2.
      std::vector<std::size_t> slice_of;
      for (auto& [j, t] : members) {
        slice_of.push_back(j);
        tracks.push_back(std::move(t));
      }
      auto index = row_match::Index::unkeyed(std::move(tracks), 1, false);
      if (!index) return index.error();
      if (auto keyed = index->add_keys(budget, true); !keyed) return keyed.error();
      const Probe& probe = probes.at(stride);
      auto seeds = row_match::seeds(*index, probe.index, budget, workers);
      if (!seeds) return seeds.error();
      const std::size_t s = std::max<std::size_t>(probe.index.stride, 1);
      row_match::Dp dp;
      for (std::size_t t = 0; t < index->tracks.size(); ++t) {
        const Track& slice_track = index->tracks[t];
        const Gates gates = gates_of(probe, parts[slice_of[t]], stride);
        Lanes lanes;
        const auto& list = (*seeds)[t];
        std::size_t next = 0;
        for (std::size_t pos = 0; pos < slice_track.windows(); ++pos) {
          // Checked at positions 0, 4096 and so on, to keep the test cheap. With 5000 windows the
          // last 904 run after the final check here, which is why the budget is checked again
          // after the loop.
          if (pos % 4096 == 0)
            if (auto bound = budget.over()) return *bound;
          // The cursor only moves forward, so the seeds must ascend by keyed_position; one that
          // came too late in the list would stall it and leave the rest unread.
          for (; next < list.size() && list[next].keyed_position == pos; ++next) {
            const auto& seed = list[next];
            const std::size_t lane = probe.index.track_of(seed.window_id);
            // Window ids run through all tracks of the probe. Taking off the lane's offset gives
            // the position within the lane: id 1042 with offset 1000 is 42.
            const std::uint32_t q = seed.window_id - probe.index.offsets[lane];
            consider(lanes.at(lane), probe.index.tracks[lane], slice_track, s, q, static_cast<std::uint32_t>(pos),
                     seed.same, dp, budget);
          }
        }
        if (auto bound = budget.over()) return *bound;
        if (auto rho = settle(lanes, probe, slice_track, s, gates)) return Scored{true, *rho, budget.work.sum()};
      }
    }
    return Scored{false, 0, budget.work.sum()};
  }
};

// One unit of work for a thread; no slice means the whole family in one search.
struct Item {
  std::size_t family;
  std::optional<std::size_t> slice;
};

std::int64_t step_of(const Rows& target, std::int64_t lo, std::int64_t hi) {
  std::vector<std::int64_t> inside;
  for (std::int64_t t : target.times)
    if (lo <= t && t <= hi) inside.push_back(t);
  std::sort(inside.begin(), inside.end());
  const std::int64_t step = data_identity::median_step(inside);
  // A step of 0 from the rows between lo and hi is of no use, so the step of all rows stands in.
  if (step != 0) return step;
  std::vector<std::int64_t> all(target.times.begin(), target.times.end());
  std::sort(all.begin(), all.end());
  return data_identity::median_step(all);
}

}  // namespace

std::expected<std::vector<Join>, JoinFailure> value_joins_on(const Rows& target, std::int64_t lo, std::int64_t hi,
                                                             std::span<const std::vector<FamilySlice>> families,
                                                             const Strides& strides, std::size_t workers,
                                                             Limits limits) {
  std::vector<Join> joins(families.size());
  if (!strides.enabled) return joins;
  if (auto ok = target.check(); !ok) return std::unexpected(ok.error());
  const auto groups = symbol_rows(target.times, target.codes);
  Call call(target, lo, hi, step_of(target, lo, hi), families, strides, workers, limits);

  std::vector<std::set<std::size_t>> needed(families.size());
  for (std::size_t k = 0; k < families.size(); ++k)
    for (std::size_t j = 0; j < families[k].size(); ++j) needed[k].insert(stride_of(strides, k, j));
  // One budget covers building all probes and their keys; the searches do not draw on it.
  Budget prep = call.budget();
  for (const auto& family : needed)
    for (std::size_t stride : family) {
      if (call.probes.contains(stride)) continue;
      auto probe = Probe::create(target, groups, stride, lo, hi, workers, prep);
      if (!probe) return std::unexpected(probe.error());
      call.probes.emplace(stride, std::move(*probe));
    }

  std::vector<bool> family_mode(families.size());
  std::set<std::size_t> keyed;
  for (std::size_t k = 0; k < families.size(); ++k) {
    std::uint64_t f = 0, t = 0;
    for (const auto& slice : families[k]) f += slice.returns.size();
    for (std::size_t stride : needed[k])
      for (const auto& track : call.probes.at(stride).index.tracks) t += track.size() + track.lane_count;
    // The smaller side gets the keys. Three slices of 1000 returns against 5000 target entries
    // choose the family search; an empty family compares 0 with 0, stays in slice mode and adds no
    // items.
    family_mode[k] = t > f;
    // Only slice searches need the target keyed, so strides used by family searches alone are left
    // without keys.
    if (!family_mode[k]) keyed.insert(needed[k].begin(), needed[k].end());
  }
  for (std::size_t stride : keyed)
    if (auto made = call.probes.at(stride).index.add_keys(prep); !made) return std::unexpected(made.error());

  // Families in order and slices ascending within each; the merge relies on this to let the lowest
  // joining slice win.
  std::vector<Item> items;
  for (std::size_t k = 0; k < families.size(); ++k) {
    if (family_mode[k]) items.push_back({k, std::nullopt});
    else
      for (std::size_t j = 0; j < families[k].size(); ++j) items.push_back({k, j});
  }

  // The board: results merged in item order under one mutex.
  std::mutex board;
  std::vector<std::optional<Done>> slots(items.size());
  std::size_t next_merge = 0;
  std::vector<std::uint64_t> spent(families.size(), 0);
  std::optional<JoinFailure> error;
  std::atomic<std::size_t> next_item{0}, item_count{items.size()};
  std::exception_ptr fault;
  auto worker = [&] {
    try {
      for (;;) {
        const std::size_t v = next_item.fetch_add(1);
        // Setting item_count to 0 stops further claims this way; searches already running still
        // finish.
        if (v >= item_count.load()) return;
        const Item& item = items[v];
        Done done = item.slice ? call.slice_search(item.family, *item.slice) : call.family_search(item.family);
        std::lock_guard lock(board);
        slots[v] = std::move(done);
        // Merges the finished run at the front. If items 0 and 2 are done, only 0 is merged;
        // whoever finishes 1 then merges 1 and 2.
        while (!error && next_merge < items.size() && slots[next_merge]) {
          Done result = std::move(*slots[next_merge]);
          slots[next_merge].reset();
          const std::size_t k = items[next_merge++].family;
          // Once a family has joined, its later results are dropped, errors and exceeded bounds
          // included.
          if (joins[k].joined) continue;
          if (auto* e = std::get_if<JournalError>(&result)) error = *e;
          else if (auto* b = std::get_if<Bound>(&result)) error = *b;
          else if (auto* s = std::get_if<Scored>(&result)) {
            // Adds without wrapping, since a wrapped sum would look small and slip under the
            // limit.
            spent[k] = s->work > std::numeric_limits<std::uint64_t>::max() - spent[k] ? std::numeric_limits<std::uint64_t>::max()
                                                                                       : spent[k] + s->work;
            // Tested before the join is accepted: with a limit of 100, slices costing 60 and 50
            // end in an error at 110 even if the second one joined.
            if (spent[k] > limits.work) error = Bound{spent[k], limits.work};
            else if (s->joined) joins[k] = {true, s->rho};
          }
        }
        if (error) item_count.store(0);
      }
    } catch (...) {
      // An exception leaving a thread's function would end the program, so the first one is kept
      // and rethrown on the calling thread.
      std::lock_guard lock(board);
      if (!fault) fault = std::current_exception();
      item_count.store(0);
    }
  };
  {
    // The calling thread works too: 8 workers and 3 items start 2 others, and 0 workers still
    // means one thread.
    const std::size_t threads = std::max<std::size_t>(1, std::min(workers, std::max<std::size_t>(items.size(), 1)));
    // The jthreads join when this block closes, so fault, error and joins can be read below
    // without the lock.
    std::vector<std::jthread> others;
    for (std::size_t i = 1; i < threads; ++i) others.emplace_back(worker);
    worker();
  }
  if (fault) std::rethrow_exception(fault);
  if (error) return std::unexpected(*error);
  return joins;
}

}  // namespace qv::value
