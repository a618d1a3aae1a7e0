// The first heavy job of backtest.run: review the strategy file, find its
// stored name, load the data file and decide whether the data is fit to
// backtest. Writes nothing; the first refusal is the request's answer.
//
// The data-quality gate also guards idea registration, so its rule and its
// refusal are one: a finding of severity "error", or any "non_monotonic"
// finding, refuses the run (-32031 data_quality with the blocking findings);
// otherwise the "warning" findings go to the reply and "info" is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-data/quality/quality.h"
#include "qv-json/value.h"
#include "quorvel-engine/data/data_load.h"
#include "quorvel-engine/data/kept_load.h"
#include "quorvel-engine/run/scan_file.h"

namespace qv::backtest {

Result<std::vector<json::Value>> data_quality_gate(std::string_view data_path, const Dataset& dataset);
// The same gate over findings the dataset's quality check gave already.
Result<std::vector<json::Value>> data_quality_gate(std::string_view data_path,
                                                   const std::vector<quality::Finding>& findings);

struct ScannedAndLoaded {
  lab::Scanned scan;
  std::string stored_file;
  lab::Loaded loaded;
  std::optional<sys::FileStamp> stamp;  // the data file's, when it stands for the bytes loaded
  std::string stored_data_path;
  std::vector<json::Value> quality_warnings;
};

// The data comes from what data.load kept of the same unchanged file when it can.
Result<ScannedAndLoaded> scan_and_load(lab::KeptLoad& kept, const std::string& root, std::string_view file,
                                       std::string_view data_path);

}  // namespace qv::backtest
