// The benchmark of a run: an equal-weight mix of every symbol of the very
// data file the run used, lined up with the run's dates. The file is found
// through the data-hints note and used only when its fingerprint is the
// run's; every refusal is a plain sentence shown in the benchmark's place.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv-engine/price_panel.h"
#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/journal/returns.h"
#include "quorvel-engine/data/kept_load.h"

namespace qv::bench_source {

// One entry per bar of the panel; none where no symbol gave a return.
using BarReturns = std::vector<std::optional<double>>;

// The plain mean of each bar's finite close-to-close returns over the
// symbols priced (finite and above 0) at both bars; bar 0 is 0 when any
// symbol is priced there.
BarReturns equal_weight_returns(const PricePanel& panel);

// The benchmark on the run's dates, or the reason it cannot be lined up:
// the run has no dates, the time zones differ, or some dates have no return.
std::expected<Returns, std::string> align(const Returns& run, const PricePanel& panel, const BarReturns& bench);

// The benchmark of a recorded run whose returns the caller read. The data
// comes from what the backtest left in `kept` when it is that file's,
// unchanged since (the same stamp), and of the run's fingerprint; otherwise
// the file is read again.
std::expected<Returns, std::string> benchmark_for(const std::string& root, const JournalEntry& entry,
                                                  const Returns& run, lab::KeptLoad& kept);

}  // namespace qv::bench_source
