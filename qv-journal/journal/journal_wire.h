// The answer forms of the journal's records: what the lab's journal
// requests put into their answers. Numbers that are not finite are null.
#pragma once

#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/journal/journal_views.h"
#include "qv-json/value.h"

namespace qv::wire {

// run_id, ts, file, code_hash, structure_hash, params, data_fingerprint,
// periods_per_year, n_obs, metrics.
json::Value to_json(const JournalEntry& entry);
// run_no, trial_no, duplicate_of, seq, by, verdict, imported (only when
// true), then the entry's members.
json::Value to_json(const chain::RunView& view);
json::Value to_json(const chain::RunVerdict& verdict);
json::Value to_json(const chain::Summary& summary);
json::Value to_json(const StrategyRow& row);
json::Value to_json(const strategies::More& more);
json::Value to_json(const strategies::Counts& counts);

}  // namespace qv::wire
