// RowProbe: a dataset's own candidates, matched against another dataset's
// family entries at the offsets the sign-run index proposes.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

#include "qv-journal/ledger/row_order.h"
#include "qv-journal/ledger/sign_runs.h"
#include "qv-sys/thread_set.h"

namespace qv::row_order {

namespace {

using runs::Take;
using Part = Take::Part;

// Overlaps shorter than an edge lie within that many positions of an end
// of both candidates, so these joins of the edges alone see every such
// offset, each with a K that its smaller size allows.
constexpr std::size_t kEdges[] = {256, 512};
// Window starts are counted for K by this length; a few starts more or less
// do not move K.
constexpr unsigned kCountingBits = 16;
// A meeting costs about as much as 16 words of the full count.
constexpr std::size_t kMeetingWords = 16;
constexpr std::size_t kLeastBudget = 1 << 16;

// A join of an index of own windows with lookups of theirs.
struct Join {
  Take own, theirs;
  unsigned k;
};

struct Plan {
  std::vector<Join> joins;
  // Own windows past the scored ones against their scored ones: the
  // offsets only the count of theirs against ours sees. Their side is
  // indexed (it holds at most 4096 windows a candidate).
  std::optional<unsigned> beyond;
};

// The joins for one other dataset: every scored own window against every
// window of theirs, the windows past them, and the edges where their K
// comes out smaller than that of the joins covering them.
Plan plan(std::span<const Cand> own, std::span<const Cand> theirs) {
  auto bits = [&](Take o, Take t) -> std::optional<unsigned> {
    const std::size_t entries = runs::count_starts(own, o, kCountingBits);
    const std::size_t lookups = runs::count_starts(theirs, t, kCountingBits);
    if (entries == 0 || lookups == 0) return std::nullopt;
    return runs::key_bits(static_cast<double>(lookups), static_cast<double>(entries));
  };
  Plan p;
  const Take scored{Part::scored}, beyond{Part::beyond}, all{Part::all};
  const auto main = bits(scored, all);
  p.beyond = bits(beyond, scored);
  if (main) p.joins.push_back({scored, all, *main});
  for (const std::size_t edge : kEdges) {
    const Take first{Part::first, edge}, last{Part::last, edge};
    // Own first edges are scored windows; own last edges may lie past them.
    if (auto k = bits(first, last); k && main && *k < *main) p.joins.push_back({first, last, *k});
    if (auto k = bits(last, first); k && *k < std::max(main.value_or(0), p.beyond.value_or(0)))
      p.joins.push_back({last, first, *k});
  }
  return p;
}

}  // namespace

// The own candidates' indexes by the windows they take and K, built at the
// first call that needs them and kept for the later ones; different ones
// are built side by side.
struct RowProbe::Indexes {
  struct Slot {
    std::once_flag once;
    std::unique_ptr<const runs::Index> index;
    std::atomic<bool> built{false};
  };
  std::mutex lock;
  std::map<std::pair<Take, unsigned>, std::unique_ptr<Slot>> slots;

  Slot& slot(Take take, unsigned k) {
    std::lock_guard hold(lock);
    auto& made = slots[{take, k}];
    if (!made) made = std::make_unique<Slot>();
    return *made;
  }

  const runs::Index& get(std::span<const Cand> own, Take take, unsigned k) {
    Slot& s = slot(take, k);
    std::call_once(s.once, [&] {
      s.index = std::make_unique<const runs::Index>(runs::Index::build(own, 0, own.size(), take, k));
      s.built = true;
    });
    return *s.index;
  }

  // The indexes of the joins, those not built yet side by side.
  std::vector<const runs::Index*> of(std::span<const Cand> own, std::span<const Join> joins) {
    std::vector<const runs::Index*> out(joins.size(), nullptr);
    std::vector<std::size_t> missing;
    for (std::size_t j = 0; j < joins.size(); ++j)
      if (Slot& s = slot(joins[j].own, joins[j].k); s.built)
        out[j] = s.index.get();
      else
        missing.push_back(j);
    sys::parallel_for_in_set(missing.size(), missing.size(), [&](std::size_t m) {
      const Join& j = joins[missing[m]];
      out[missing[m]] = &get(own, j.own, j.k);
    });
    return out;
  }
};

std::expected<RowProbe, JournalError> RowProbe::create(const value::Rows& rows) {
  if (auto ok = rows.check(); !ok) return std::unexpected(ok.error());
  const auto symbols = value::symbol_rows(rows.times, rows.codes);
  std::vector<std::vector<Cand>> per_symbol(symbols.size());
  sys::parallel_for_in_set(symbols.size(), sys::parallel_workers(), [&](std::size_t k) {
    const auto& symbol = symbols[k];
    std::vector<double> x(symbol.size());
    for (const auto& column : rows.columns) {
      for (std::size_t i = 0; i < symbol.size(); ++i) x[i] = column.values[symbol[i]];
      for (auto& reading : value::readings(x))
        if (auto c = Cand::create(std::move(reading))) per_symbol[k].push_back(std::move(*c));
    }
  });
  RowProbe probe;
  for (auto& cands : per_symbol) std::move(cands.begin(), cands.end(), std::back_inserter(probe.cands_));
  probe.indexes_ = std::make_shared<Indexes>();
  return probe;
}

namespace {

// Whether b lines up with one of ours over every offset; stops when
// another thread found a link.
bool full_count(std::span<const Cand> own, const Cand& b, const std::atomic<bool>& linked) {
  const Shifted shifted = Shifted::of(b);
  for (std::size_t i = 0; i < own.size() && !linked.load(std::memory_order_relaxed); ++i)
    if (line_up(own[i], b, shifted)) return true;
  return false;
}

std::vector<Cand> candidates_of(std::span<const same_data::Entry> entries) {
  std::vector<std::optional<Cand>> made(entries.size());
  sys::parallel_for_in_set(entries.size(), std::min(sys::compute_workers(), entries.size() / 16 + 1),
                           [&](std::size_t i) { made[i] = Cand::create(entries[i].values); });
  std::vector<Cand> out;
  for (auto& c : made)
    if (c) out.push_back(std::move(*c));
  return out;
}

}  // namespace

bool RowProbe::links(std::span<const same_data::Entry> entries) const {
  const std::vector<Cand> theirs = candidates_of(entries);
  const Plan p = plan(cands_, theirs);
  // What the full count of one of their candidates against all of ours
  // costs, in words: the index is never let cost much more.
  std::size_t words = 0, words_by_length = 0;
  for (const Cand& a : cands_) {
    const std::size_t w = std::min<std::size_t>(64, a.known.size());
    words += w;
    words_by_length += w * a.values.size();
  }
  std::vector<std::size_t> budget(theirs.size());
  for (std::size_t t = 0; t < theirs.size(); ++t)
    budget[t] = std::max(kLeastBudget, (words_by_length + words * theirs[t].values.size()) / kMeetingWords);
  runs::Budgets budgets(budget);
  const std::size_t workers = sys::compute_workers();
  std::vector<std::vector<runs::Proposal>> per_worker;
  const runs::Side own_side{cands_, true}, their_side{theirs, false};
  // A side too large for one index or one batch of lookups goes in groups;
  // the indexes of a side that fits one are kept for later calls, those
  // not built yet built side by side.
  const std::vector<std::size_t> own_groups = runs::groups(cands_, Take{Part::scored}, kCountingBits, runs::kMostEntries);
  const bool kept = own_groups.size() == 2;
  std::vector<const runs::Index*> kept_indexes;
  if (kept) kept_indexes = indexes_->of(cands_, p.joins);
  for (std::size_t g = 0; g + 1 < own_groups.size(); ++g)
    for (std::size_t ji = 0; ji < p.joins.size(); ++ji) {
      const Join& j = p.joins[ji];
      std::optional<runs::Index> fresh;
      if (!kept) fresh = runs::Index::build(cands_, own_groups[g], own_groups[g + 1], j.own, j.k);
      const runs::Index& index = kept ? *kept_indexes[ji] : *fresh;
      const auto batches = runs::groups(theirs, j.theirs, j.k, runs::kMostLookups);
      for (std::size_t b = 0; b + 1 < batches.size(); ++b)
        runs::meet(index, own_side, their_side, batches[b], batches[b + 1], j.theirs, budgets, workers, per_worker);
    }
  if (p.beyond) {
    const runs::Index index = runs::Index::build(theirs, 0, theirs.size(), Take{Part::scored}, *p.beyond);
    const auto batches = runs::groups(cands_, Take{Part::beyond}, *p.beyond, runs::kMostLookups);
    for (std::size_t b = 0; b + 1 < batches.size(); ++b)
      runs::meet(index, their_side, own_side, batches[b], batches[b + 1], Take{Part::beyond}, budgets, workers,
                 per_worker);
  }
  std::vector<runs::Proposal> proposed;
  for (auto& list : per_worker) proposed.insert(proposed.end(), list.begin(), list.end());
  per_worker.clear();
  std::sort(proposed.begin(), proposed.end());
  proposed.erase(std::unique(proposed.begin(), proposed.end()), proposed.end());
  // Where each of their candidates' proposals start.
  std::vector<std::size_t> from(theirs.size() + 1, proposed.size());
  for (std::size_t i = proposed.size(); i-- > 0;) from[proposed[i].theirs] = i;
  for (std::size_t t = theirs.size(); t-- > 0;) from[t] = std::min(from[t], from[t + 1]);

  // The answer is whether any pair lines up, so their candidates run in
  // any order, each on one thread: first the proposed offsets.
  std::vector<std::size_t> proposing;
  for (std::size_t t = 0; t < theirs.size(); ++t)
    if (from[t] < from[t + 1] && !budgets.spent(t)) proposing.push_back(t);
  std::atomic<bool> linked{false};
  sys::parallel_for_in_set(proposing.size(), workers, [&](std::size_t at) {
    const std::size_t t = proposing[at];
    if (linked.load(std::memory_order_relaxed)) return;
    std::vector<std::int64_t> offsets;
    for (std::size_t i = from[t]; i < from[t + 1] && !linked.load(std::memory_order_relaxed);) {
      const std::uint32_t a = proposed[i].cand;
      offsets.clear();
      for (; i < from[t + 1] && proposed[i].cand == a; ++i) offsets.push_back(proposed[i].offset);
      if (line_up_at(cands_[a], theirs[t], offsets)) linked = true;
    }
  });
  if (linked) return true;

  // Then every offset of a candidate whose signs are so regular that its
  // runs meet everywhere: the full count costs less than the meetings would.
  bool any_spent = false;
  for (std::size_t t = 0; t < theirs.size() && !any_spent; ++t) any_spent = budgets.spent(t);
  if (!any_spent) return false;
  sys::parallel_for_in_set(theirs.size(), workers, [&](std::size_t t) {
    if (!linked.load(std::memory_order_relaxed) && budgets.spent(t) && full_count(cands_, theirs[t], linked))
      linked = true;
  });
  return linked;
}

bool RowProbe::links_by_full_count(std::span<const same_data::Entry> entries) const {
  const std::vector<Cand> theirs = candidates_of(entries);
  // Each of their candidates on one thread, its shifted copies made once
  // for all of ours and let go after them.
  std::atomic<bool> linked{false};
  sys::parallel_for_in_set(theirs.size(), sys::compute_workers(), [&](std::size_t k) {
    if (!linked.load(std::memory_order_relaxed) && full_count(cands_, theirs[k], linked)) linked = true;
  });
  return linked;
}

}  // namespace qv::row_order
