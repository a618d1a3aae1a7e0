// Ready: everything the confirm precheck gathered for one idea's shot, built
// once and shared read-only (reference counted) by the later steps of the
// request and by the shot it spends. Nothing in it is written after the
// precheck.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/check_data/prepared.h"
#include "qv-data/frame/frame.h"
#include "qv-journal/chains/shot_run.h"
#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/journal/returns.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-json/value.h"
#include "quorvel-engine/backtest/backtest_params.h"
#include "quorvel-engine/run/project_code.h"
#include "quorvel-engine/confirm/shot_cost.h"

namespace qv::confirm {

// A recorded run's own costs, in basis points: commission and slippage 5 and
// borrow 0 where the run recorded none.
using RunCosts = backtest::Costs;

struct Ready {
  // The vault and the idea's slice.
  std::filesystem::path vault;
  vault::SliceRecord slice;  // its origin, family ids, market and planning values
  std::string slice_id;
  std::string project_hash;
  std::vector<std::string> family_ids;

  // The slice's visible data as the vault holds it: the whole data copy of a
  // first-sight slice (then `full` is set and the tail starts at cut_ns), the
  // visible part of a harness slice.
  checks::truncate::Prepared prepared;
  Dataset dataset;
  std::optional<std::int64_t> cut_ns;  // rows at or after it are held back
  bool full = false;
  std::vector<std::int64_t> bar_times;  // the prepared data's distinct times
  std::size_t visible_bars = 0;         // bars before the tail
  std::int64_t tail_start_ns = 0;       // the first held-back bar
  std::uint64_t size_bars = 0;          // the slice's bar count, for sizing
  std::uint64_t tail_bars = 0;
  double periods_per_year = 0;  // bars per year, and the planner's slice value

  // The judgement of the visible data.
  bool judged_cut = false;  // the data was cut at the boundary (harness)
  std::vector<std::string> visible_symbols;  // in panel order
  std::vector<std::string> run_symbols;      // every symbol of the dataset

  // The recorded run.
  std::string run_id;
  std::string code_id;
  std::string code_sha256;  // lowercase, without "sha256:"
  std::string entry;
  std::uint32_t seed = 0;        // of the run's identity
  JournalEntry record;
  json::Object plain_params;     // without "_lab" keys, in recorded order
  std::map<std::string, std::string> pins;  // module_sha256 and the file's own hash
  shots::ShotRun run;
  checks::truncate::ProjectCode code;  // the approved copy the placed runs run
  Returns discovery_returns;           // one per bar, with the run's bar dates
  RunCosts run_costs;

  // The shot's cost basis: commission per side (slippage in it) and borrow.
  ShotCost cost;
  json::Object costs_map;
  MarketTag market = MarketTag::other;

  // Seal breaks gathered so far, in order, and the trials already seen.
  std::vector<std::string> seal_breaks;
  std::uint64_t n_seen = 0;

  // The counts the spend log records.
  std::uint64_t trials_counted = 0;
  std::uint64_t idea_tries = 0;

  std::uint64_t now_ns = 0;  // the precheck's one reading of the clock

  // The job-time keys: the slice and the code.
  const std::string& job_slice() const { return slice_id; }
  const std::string& job_code() const { return code_id; }
};

}  // namespace qv::confirm
