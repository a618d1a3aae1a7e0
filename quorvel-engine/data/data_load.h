// The checked, bounded load of a project's price file, and data.load, which
// answers the file's shape and its data-quality findings.
//
// `lab::load` is the one way a lab request reads a data file: the name must
// be a .csv or .parquet file, the file is read once (256 MiB at most,
// never through a link), its table capped at 5,000,000 rows and 1,000
// columns. Loads that feed a backtest also refuse option chains. data.load
// keeps what it read for the backtest that follows (data/kept_load.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-data/quality/quality.h"
#include "qv-data/table/column.h"
#include "quorvel-engine/data/kept_load.h"
#include "quorvel-engine/core/method.h"

namespace qv::lab {

inline constexpr std::uint64_t kDataFileBytes = 268'435'456;

struct Loaded {
  std::string sha256;  // of the file's bytes, lowercase hex
  Dataset dataset;
  // The file's columns the dataset was made from, for a caller that hands
  // the same reading on (the table a strategy receives).
  std::shared_ptr<const table::Table> table;
};

Result<Loaded> load(const std::string& root, std::string_view path, bool refuse_option_chains);

// The backtest's load (option chains refused): the columns an earlier
// backtest left of the same file, or what data.load kept of it with its
// quality findings, while its stamp is unchanged; or else the file read
// afresh (no findings). Either way the file is opened once. A read whose
// stamp stands for its bytes is left in `kept` for the benchmark of the runs
// and the next backtest of the file.
struct RunLoad {
  Loaded loaded;
  std::optional<std::vector<quality::Finding>> findings;
};
Result<RunLoad> load_for_run(KeptLoad& kept, const std::string& root, std::string_view path);

// What `load` (option chains allowed) gives for the bytes a backtest's load
// left behind, made again from their columns without reading the file.
Result<Loaded> load_run_read(const RunRead& read);

// Refuses a path that does not name a .csv or .parquet file (any case).
Result<void> data_name_ok(std::string_view path);

// Lower-cased, split at every character that is not a letter or digit,
// the non-empty pieces joined with "_": "Strike Price" is "strike_price".
std::string norm_column(std::string_view name);

Result<> data_load(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::lab
