#include "qv-journal/journal/journal_views.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "qv-journal/journal/journal.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-json/debug_quote.h"

namespace qv {

namespace {

bool run_id_text(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::vector<chain::RunView> newest_first(const chain::Scan& scan, std::span<const chain::ScannedRun* const> runs,
                                         std::uint64_t offset, std::uint64_t limit) {
  std::vector<chain::RunView> rows;
  if (limit == 0 || offset >= runs.size()) return rows;
  const std::size_t take = std::min<std::uint64_t>(std::min<std::uint64_t>(limit, kMaxPageRows), runs.size() - offset);
  rows.reserve(take);
  for (std::size_t i = 0; i < take; ++i) rows.push_back(scan.view(*runs[runs.size() - 1 - offset - i]));
  return rows;
}

std::uint64_t imported_runs(const chain::Scan& scan) {
  std::uint64_t n = 0;
  for (const auto& run : scan.runs) n += scan.imported(run) ? 1 : 0;
  return n;
}

}  // namespace

const JournalEntry* find_entry(std::span<const JournalEntry> entries, std::string_view run_id) {
  for (const auto& e : entries)
    if (e.run_id == run_id) return &e;
  return nullptr;
}

std::expected<JournalPage, JournalError> Journal::list(std::uint64_t offset, std::uint64_t limit) const {
  return list_by_key(std::nullopt, offset, limit);
}

std::expected<JournalPage, JournalError> Journal::list_by_key(const std::optional<std::string>& key,
                                                              std::uint64_t offset, std::uint64_t limit) const {
  auto held = held_scan(std::nullopt);
  if (!held) return std::unexpected(held.error());
  const chain::Scan& scan = held->kept.scan();
  std::vector<const chain::ScannedRun*> chosen;
  chosen.reserve(key ? 0 : scan.runs.size());
  for (const auto& run : scan.runs)
    if (!key || (key->size() == 32 && strategies::file_key(run.entry.file) == *key)) chosen.push_back(&run);
  JournalPage page;
  page.rows = newest_first(scan, chosen, offset, limit);
  page.total = chosen.size();
  page.offset = offset;
  return page;
}

std::expected<chain::Summary, JournalError> Journal::summary() const {
  auto held = held_scan(std::nullopt);
  if (!held) return std::unexpected(held.error());
  chain::Scan& scan = held->kept.scan();
  check_returns(scan);
  chain::Summary out;
  out.total = scan.runs.size();
  out.trials_counted = scan.trials_counted();
  out.trials_in_journal = scan.trial_keys.size();
  out.trials_missing = scan.trials_missing();
  if (!scan.runs.empty()) out.latest_run = scan.view(scan.runs.back());
  if (scan.latest_verdict) out.latest_verdict = scan.verdict_of(scan.latest_verdict->run_id);
  out.imported_runs = imported_runs(scan);
  out.integrity = scan.integrity();
  return out;
}

std::expected<std::vector<JournalEntry>, JournalError> Journal::entries() const {
  auto scanned = read_scan(true);
  if (!scanned) return std::unexpected(scanned.error());
  std::vector<JournalEntry> out;
  out.reserve(scanned->runs.size());
  for (auto& run : scanned->runs) out.push_back(std::move(run.entry));
  return out;
}

std::expected<JournalEntry, JournalError> Journal::get(const std::string& run_id) const {
  auto all = entries();
  if (!all) return std::unexpected(all.error());
  const JournalEntry* found = find_entry(*all, run_id);
  if (found == nullptr) return std::unexpected(JournalError::not_found(run_id));
  return *found;
}

std::expected<Returns, JournalError> Journal::returns(const std::string& run_id) const {
  if (!run_id_text(run_id)) return std::unexpected(JournalError::invalid("not a run id: " + json::debug_quote(run_id)));
  return Returns::read_parquet(returns_folder() / (run_id + ".parquet"));
}

std::expected<std::vector<std::string>, JournalError> Journal::data_fingerprints() const {
  auto held = held_scan(std::nullopt);
  if (!held) return std::unexpected(held.error());
  const chain::Scan& scan = held->kept.scan();
  std::set<std::string> all = scan.data;
  // A journal that lost lines still names their data through its anchor.
  if (scan.anchor) all.insert(scan.anchor->data.begin(), scan.anchor->data.end());
  return std::vector<std::string>(all.begin(), all.end());
}

std::expected<std::vector<DataTrial>, JournalError> Journal::trials_beyond(
    std::string_view fingerprint, const std::vector<std::string>& counted) const {
  auto held = held_scan(std::nullopt);
  if (!held) return std::unexpected(held.error());
  const chain::Scan& scan = held->kept.scan();
  // A trial's runs share its data and code; its first run stands for them.
  std::vector<DataTrial> out;
  for (const auto& [digest, slot] : scan.trial_keys) {
    std::string key = chain::digest_str(digest);
    if (std::binary_search(counted.begin(), counted.end(), key)) continue;
    const chain::ScannedRun* first = scan.find_run(slot.first_run);
    if (first == nullptr || first->entry.data_fingerprint != fingerprint || scan.imported(*first)) continue;
    out.push_back(DataTrial{std::move(key), first->entry.code_hash});
  }
  return out;
}

}  // namespace qv
