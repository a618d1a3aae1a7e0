// Tripwire and look-ahead records appended to the journal: after their run's
// line, under the exclusive lock, as one more link of the chain; and the
// locked full scan such writers build on.
#include "qv-journal/journal/journal.h"
#include "qv-json/debug_quote.h"

namespace qv {

std::expected<void, JournalError> Journal::record_tripwire(const chain::Tripwire& tripwire) const {
  if (!chain::is_id(tripwire.run_id))
    return std::unexpected(JournalError::invalid("not a run id: " + json::debug_quote(tripwire.run_id)));
  auto held = held_full_scan();
  if (!held) return std::unexpected(held.error());
  const chain::Scan& scan = held->scan;
  if (scan.find_run(tripwire.run_id) == nullptr)
    return std::unexpected(JournalError::not_found(tripwire.run_id));
  auto built = scan.build_line(chain::tripwire_members(tripwire, journal::wall_clock_seconds()), {});
  if (!built) return std::unexpected(built.error());
  if (auto done = commit(scan, built->first, built->second, scan.counted_trials(), scan.run_count); !done)
    return std::unexpected(done.error().error);
  return {};
}

std::expected<void, JournalError> Journal::record_look_ahead(const chain::LookAheadFail& failure) const {
  if (!chain::is_id(failure.run_id))
    return std::unexpected(JournalError::invalid("not a run id: " + json::debug_quote(failure.run_id)));
  auto held = held_full_scan();
  if (!held) return std::unexpected(held.error());
  const chain::Scan& scan = held->scan;
  if (scan.find_run(failure.run_id) == nullptr) return std::unexpected(JournalError::not_found(failure.run_id));
  for (const auto& kept : scan.look_aheads)
    if (kept.run_id == failure.run_id && kept.check == failure.check) return {};
  auto built = scan.build_line(chain::look_ahead_members(failure, journal::wall_clock_seconds()), {});
  if (!built) return std::unexpected(built.error());
  if (auto done = commit(scan, built->first, built->second, scan.counted_trials(), scan.run_count); !done)
    return std::unexpected(done.error().error);
  return {};
}

std::expected<Journal::HeldScan, JournalError> Journal::held_full_scan() const {
  if (auto made = check_paths(true); !made) return std::unexpected(made.error());
  auto held = lock(true);
  if (!held) return std::unexpected(held.error());
  auto scanned = scan(false);
  if (!scanned) return std::unexpected(scanned.error());
  return HeldScan{std::move(*held), std::move(*scanned)};
}

}  // namespace qv
