// The inputs that the checks of a recorded run read from files, each made by
// one blocking job: the replay plan from the journal, the static review, the
// data file found again by its digest, one file's digest, the replay's
// returns, the copied project code and the loaded data with its
// point-in-time verdict and its prepared form. Jobs own what they are given
// and never fail on a malformed record: that is an early stop instead.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qv-data/check_data/prepared.h"
#include "qv-data/frame/frame.h"
#include "qv-journal/journal/journal.h"
#include "qv-json/value.h"
#include "qv-sys/cancel.h"
#include "quorvel-engine/backtest/backtest_params.h"
#include "quorvel-engine/checks/pit/pit_outcome.h"
#include "quorvel-engine/run/project_code.h"
#include "quorvel-engine/checks/verdict_row.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::checks {

inline constexpr std::uint64_t kDataFileBytes = 268'435'456;

// How a recorded run is replayed.
struct Plan {
  std::string file;       // relative to the project root
  std::string entry;      // the recorded `_lab_entry`
  std::string code_hash;  // 64 hex digits, without "sha256:"
  std::string data_hash;  // 64 hex digits, without "sha256:"
  json::Object params;    // the recorded parameters without the engine's own
  backtest::Costs costs;
  bool held_back = false;  // the run saw only the bars before a held-back tail
};

struct Planned {
  Plan plan;
  Returns returns;
  std::string trial_key;
};

using Pins = std::map<std::string, std::string>;

struct Loaded {
  DataResult<Dataset> dataset;
  std::optional<Pins> pins;
  pit::PitOutcome pit;
  std::expected<truncate::Prepared, NotVerified> prepared;
  // The prepared data's Arrow bytes of every bar, made beside the rest when
  // the run saw the whole file.
  std::optional<std::expected<std::string, truncate::PrepareFailure>> whole;
};

struct FoundData {
  std::string path;  // relative to the project root
  std::string bytes;
};

// The project's first data file (CSV or Parquet, files of a folder before its
// subfolders, names ascending) whose SHA-256 is `digest`; none past the walk's
// limits (20,000 entries, 400 candidates, 2 GiB).
std::optional<FoundData> find_data_by_digest(const std::string& root, const std::string& digest);

Result<std::variant<verdict_wire::Early, Planned>> plan_of_run(const Journal& journal, const std::string& run_id);

// How many of the distinct bar times a held-back run saw: those up to its
// last recorded return; none when its returns carry no times or start
// before the first bar.
std::optional<std::size_t> seen_bars(const Returns& recorded, const std::vector<std::int64_t>& distinct_times);

// The SHA-256 hex of one project file.
Result<std::string> file_digest(const std::string& root, const std::string& rel);

// The returns of a check run's weights file (which is removed).
Result<Returns> replay_returns(const std::filesystem::path& weights, const Dataset& data, const backtest::Costs& costs);

// The loaded data, the run's module pins from its trial line, the
// point-in-time verdict and the prepared data (with its Arrow bytes of every
// bar when `whole_file`), each whatever the others gave.
Loaded load_data(std::string bytes, const std::string& name, const std::string& trial_key,
                 const std::string& data_hash, const std::optional<std::filesystem::path>& ledger_dir,
                 bool whole_file, const sys::CancelToken& cancel);

}  // namespace qv::checks
