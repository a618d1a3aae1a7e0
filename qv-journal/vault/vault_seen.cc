// The trials already seen on a slice: the user's ledgers' trials whose data
// joins the visible data of the slice's families.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/touch_index.h"
#include "qv-journal/vault/vault.h"

namespace qv::vault {

namespace {

// One family slice's borrowed views and the values they borrow.
struct SliceValues {
  bool harness = false;
  std::int64_t boundary = 0;
  std::vector<std::int64_t> times;
  std::vector<double> values;
};

SliceValues values_of(const SliceRecord& record) {
  SliceValues out{record.origin == Origin::harness, record.boundary_ns, record.series.ts_ns, {}};
  out.values.reserve(record.series.ref_returns.size());
  // A missing return becomes NaN instead of being dropped, so values stays index for index with
  // times: {none, 0.25, -0.125} becomes {NaN, 0.25, -0.125}.
  for (const auto& r : record.series.ref_returns) out.values.push_back(r.value_or(std::nan("")));
  return out;
}

data_identity::FamilySlice family_slice(const SliceValues& s) {
  // The result borrows from s, so s must outlive it. Only a harness slice names a held-back time.
  // With times 100, 200, 300 and boundary 200, start is 200 and end is 300; without bars both are
  // the boundary.
  return {.held_back = s.harness ? std::optional(s.boundary) : std::nullopt,
          .bar_times = s.times,
          .returns = s.values,
          .start = s.boundary,
          .end = s.times.empty() ? s.boundary : s.times.back()};
}

}  // namespace

std::optional<std::uint64_t> Vault::n_seen_with(const std::vector<std::string>& family_ids,
                                                const std::optional<SliceRecord>& extra, value::Limits limits) const {
  std::vector<SliceValues> slices;
  // families() lists only slices that passed the scan. A slice in two wanted families is added
  // twice, which cannot raise the count, because the loop below counts trials and not joins.
  for (const auto& [family, records] : families())
    if (std::find(family_ids.begin(), family_ids.end(), family) != family_ids.end())
      for (const SliceRecord& r : records) slices.push_back(values_of(r));
  if (extra) slices.push_back(values_of(*extra));
  // With no slice to compare, zero is the true count, so it is returned before the ledger folder
  // is even looked up.
  if (slices.empty()) return 0;

  auto folder = ledger::user_ledger_folder();
  if (!folder) return std::nullopt;
  auto ledgers = LedgerStore(*folder, std::chrono::seconds(10)).trial_spans();
  if (!ledgers) return std::nullopt;

  std::vector<data_identity::FamilySlice> views;
  views.reserve(slices.size());
  for (const SliceValues& s : slices) views.push_back(family_slice(s));
  auto parts = data_identity::visible_parts(views);
  if (!parts) return std::nullopt;
  value::TouchIndex index(std::move(*parts), limits);

  std::uint64_t total = 0;
  for (const LedgerSpans& ledger : *ledgers) {
    value::Memo memo;
    std::uint64_t counted = 0;
    std::optional<row_match::Bound> over;
    for (const auto& span : ledger.spans) {
      if (!span) continue;
      auto seen = index.line(true, span->first, ledger.reference, span, memo);
      // An erroring ledger leaves the count unknown, not smaller.
      if (!seen) return std::nullopt;
      if (seen->touches) ++counted;
      // The last bound over the limit replaces earlier ones, so a ledger prints one line however
      // many of its trials went over.
      if (seen->over) over = seen->bound;
    }
    // The number of trials printed is the size of spans, which includes entries without a span
    // that the loop skipped, so it can be higher than counted.
    if (over)
      std::fputs(fmt::format("quorvel-engine: n_seen counted {} trials of a ledger whose value check needs {} work "
                             "units, over its limit of {}\n",
                             ledger.spans.size(), over->count, over->limit)
                     .c_str(),
                 stderr);
    total += counted;
  }
  return total;
}

}  // namespace qv::vault
