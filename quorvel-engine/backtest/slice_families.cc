/*
 * Works out which families of earlier held-back slices share data with a new one. join_families
 * loads the series of each earlier slice once, regroups them by family and compares them with the
 * new dataset's bars through join_family_ids. The outcome becomes the sorted shared ids, one fresh
 * id or a refusal. Series come from refs.bin where the record carries its hash, otherwise from the
 * record itself. One slice that cannot be read ends the whole join, because leaving it out could
 * hide an overlap.
 */
#include "quorvel-engine/backtest/slice_families.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "qv-journal/ledger/family_ids.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/vault/private_write.h"
#include "qv-journal/vault/symbol_refs.h"
#include "qv-sys/sha256.h"
#include "quorvel-engine/backtest/family_plan.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/core/all_frames.h"

namespace qv::ideas {

namespace {

// In bytes, 256 * 1024 * 1024, applied to each refs.bin separately.
constexpr std::size_t kRefsCap = 268'435'456;

// One earlier slice's series, owned: one per symbol of its refs.bin, or the
// single series of a record without one.
struct Owned {
  // Equal to start once loaded, but passed on to the comparison only when harness is true.
  std::int64_t held_back = 0;
  bool harness = false;
  std::int64_t start = 0;
  // Last time of the series, or the boundary when there are no times, so that start to end is then
  // a single point.
  std::int64_t end = 0;
  // Stays 1 for a series taken from the record; read_refs replaces it with the sampling step.
  std::size_t stride = 1;
  // times[i] and returns[i] describe the same series, so both outer vectors must grow together.
  std::vector<std::vector<std::int64_t>> times;
  std::vector<std::vector<double>> returns;
};

// The caller must have checked that r.refs_sha256 is set, as it is dereferenced here. The boundary
// fields and harness are left at their defaults for join_families to fill in.
Result<Owned> read_refs(const vault::Vault& vault, const vault::SliceRecord& r) {
  const auto path = vault.slices_folder() / r.slice_id / "refs.bin";
  auto read = chain::read_capped(path, kRefsCap);  // no link, a regular file, within the cap
  // The order of the tests matters: the outer result and the inner value must both be present
  // before the bytes can be hashed, and only bytes that match the hash are decoded.
  if (!read || !*read || sys::sha256_hex(**read) != *r.refs_sha256) return std::unexpected(vault_record_changed());
  auto refs = vault::SymbolRefs::decode(**read);
  // A file that decodes to no symbols is refused too, so sample_step gets a symbol count of at
  // least 1.
  if (!refs || refs->refs.empty()) return std::unexpected(vault_record_changed());
  Owned out;
  out.stride = vault::sample_step(r.n_bars, refs->refs.size());
  for (const vault::SymbolRef& ref : refs->refs) {
    // The symbols share one time list, and each covers a run of it: start 3 with 4 values takes
    // times[3] to times[6].
    const auto first = refs->times.begin() + static_cast<std::ptrdiff_t>(ref.start);
    out.times.emplace_back(first, first + static_cast<std::ptrdiff_t>(ref.values.size()));
    out.returns.emplace_back(ref.values.begin(), ref.values.end());
  }
  // The end belongs to the shared time list, so a symbol that stops earlier still gets the slice's
  // end.
  out.end = refs->times.empty() ? r.boundary_ns : refs->times.back();
  return out;
}

Owned from_record(const vault::SliceRecord& r) {
  Owned out;
  out.times.push_back(r.series.ts_ns);
  std::vector<double> values;
  values.reserve(r.series.ref_returns.size());
  // A missing return becomes NaN instead of being dropped, which keeps the values lined up with
  // their times.
  for (const auto& v : r.series.ref_returns) values.push_back(v.value_or(std::nan("")));
  out.returns.push_back(std::move(values));
  out.end = r.series.ts_ns.empty() ? r.boundary_ns : r.series.ts_ns.back();
  return out;
}

}  // namespace

// A full list cannot show whether it was cut, so equality with the cap counts as doubtful. A
// version 2 record one id short of the cap passes, and so does a version 3 record at the cap.
bool old_and_full(const vault::SliceRecord& record) {
  return record.v <= 2 && record.family_ids.size() == kMaxFamilies;
}

RpcError unreadable_data() { return confirm::no_shot(NoShot::InvalidInput, 1); }

RpcError old_slice_record() {
  return vault::refusal(code::held_back_refused, "old_slice_record",
                        "an older Quorvel build saved confirm rows for this data and may have dropped some of their "
                        "families, so Quorvel cannot count every shot used on it. No shot was used. Confirm other "
                        "data.");
}

RpcError vault_record_changed() {
  return vault::refusal(code::held_back_refused, "data_changed",
                        "a held-back data record in the vault was changed or removed, so Quorvel holds back no new "
                        "data on this computer");
}

Result<std::vector<std::string>> join_families(const vault::Vault& vault, const vault::SliceRecord& record,
                                               const Dataset& dataset) {
  const vault::FamilyList grouped = vault.families();

  // Each slice is read once, whatever number of families it is in.
  std::deque<Owned> owned;
  std::map<std::string, const Owned*> by_slice;
  for (const auto& [family, records] : grouped)
    for (const vault::SliceRecord& r : records) {
      // A slice in two families appears in both lists, and the second meeting reuses the first
      // load.
      if (by_slice.contains(r.slice_id)) continue;
      Owned o;
      if (r.refs_sha256) {
        auto read = read_refs(vault, r);
        if (!read) return std::unexpected(std::move(read.error()));
        o = std::move(*read);
      } else {
        o = from_record(r);
      }
      o.harness = r.origin == vault::Origin::harness;
      // Neither loader sets these, so this has to happen before the entry is stored.
      o.held_back = o.start = r.boundary_ns;
      by_slice.emplace(r.slice_id, &owned.emplace_back(std::move(o)));
    }

  std::vector<family_ids::Family> families;
  // Parallel to families: strides[i][j] is the step of families[i].slices[j], so the two must be
  // filled in the same order.
  std::vector<std::vector<std::size_t>> strides;
  for (const auto& [family, records] : grouped) {
    family_ids::Family f{family, {}};
    std::vector<std::size_t> steps;
    for (const vault::SliceRecord& r : records) {
      const Owned& o = *by_slice.at(r.slice_id);
      // A slice with three symbols adds three entries, alike in boundary, end and step but each
      // with its own times and returns.
      for (std::size_t s = 0; s < o.times.size(); ++s) {
        // A first-sight slice was in the agent's project whole.
        f.slices.push_back({.held_back = o.harness ? std::optional(o.held_back) : std::nullopt,
                            .bar_times = o.times[s],
                            .returns = o.returns[s],
                            .start = o.start,
                            .end = o.end});
        steps.push_back(o.stride);
      }
    }
    families.push_back(std::move(f));
    strides.push_back(std::move(steps));
  }

  std::vector<const frame::Frame*> frames;
  for (const auto& [symbol, f] : dataset.frames) frames.push_back(&f);
  const ledger_record::AllFrames all = ledger_record::all_frames(frames);
  std::vector<data_identity::Column> columns;
  for (const auto& [name, values] : all.columns) columns.push_back({name, values});
  const value::Rows rows{all.times, columns, std::span<const std::uint32_t>(all.frames)};
  // The new slice's tail, from its boundary to the last bar of any symbol.
  std::int64_t last = record.boundary_ns;
  // Starting from the boundary keeps last from falling below it, even when the dataset has no
  // bars.
  for (std::int64_t t : all.times) last = std::max(last, t);

  auto joined =
      family_ids::join_family_ids(rows, record.boundary_ns, last, families, {.table = strides, .enabled = true});
  if (!joined) return std::unexpected(unreadable_data());
  if (auto* ids = std::get_if<family_ids::Joined>(&*joined)) {
    // Only families that were joined are searched for old full records, so one in an unrelated
    // family does not block this slice. The binary search relies on the ids being sorted.
    for (const auto& [family, records] : grouped)
      if (std::binary_search(ids->ids.begin(), ids->ids.end(), family))
        for (const vault::SliceRecord& r : records)
          if (old_and_full(r)) return std::unexpected(old_slice_record());
    return std::move(ids->ids);
  }
  // Sharing data with no earlier slice starts a new family with a single id.
  if (std::holds_alternative<family_ids::NoFamily>(*joined)) {
    auto id = vault::new_id();
    if (!id) return std::unexpected(vault::to_rpc(id.error()));
    auto fresh = FamilyIds::fresh(*id);
    if (!fresh) return std::unexpected(gate::internal("a new family id is not an id"));
    return fresh->ids();
  }
  if (auto* many = std::get_if<family_ids::TooMany>(&*joined))
    return std::unexpected(vault::refusal(
        code::held_back_refused, "too_many_families",
        fmt::format("this file's confirm rows overlap {} families of earlier confirm files, and one slice holds at "
                    "most 64. Nothing was saved and no shot was used. Split the file into files with fewer symbols, "
                    "or confirm fewer files that cover the same dates.",
                    many->count)));
  // Reached by the outcome that is neither a join, nor no family, nor too many.
  return std::unexpected(vault::refusal(code::held_back_refused, "family_check_too_large",
                                        "this file is too large to check against the earlier confirm files on this "
                                        "computer. Nothing was saved and no shot was used. Confirm a file with fewer "
                                        "symbols or columns."));
}

}  // namespace qv::ideas
