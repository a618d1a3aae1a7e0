/*
 * Sorts quality findings into a refusal or a list of serialized warnings, and builds that decision
 * into the preparation of a run. The dataset overload only computes findings with default limits
 * and passes them on, so both routes share one rule. scan_and_load returns at the first failing
 * step, so each later step can rely on the values before it.
 */
#include "quorvel-engine/backtest/data_gate.h"

#include <fmt/format.h>

#include "qv-data/quality/quality.h"
#include "quorvel-engine/core/gate.h"

namespace qv::backtest {

Result<std::vector<json::Value>> data_quality_gate(std::string_view data_path, const Dataset& dataset) {
  return data_quality_gate(data_path, quality::check_quality(dataset, quality::Limits{}).findings);
}

Result<std::vector<json::Value>> data_quality_gate(std::string_view data_path,
                                                   const std::vector<quality::Finding>& findings) {
  json::Array blocking;
  std::vector<json::Value> warnings;
  for (const auto& f : findings) {
    // The code is tested as well as the severity, so a non_monotonic finding blocks even when it
    // is rated a warning, and it is then listed only among the blocking findings.
    if (f.severity == "error" || f.code == "non_monotonic")
      blocking.push_back(f.serialize());
    else if (f.severity == "warning")
      warnings.push_back(f.serialize());
  }
  if (blocking.empty()) return warnings;
  RpcError e = RpcError::with_path(code::data_refused, "data_quality",
                                   fmt::format("{} has data problems that block a run: fix them first", data_path),
                                   data_path);
  e.data.push_back("findings", std::move(blocking));
  return std::unexpected(std::move(e));
}

Result<ScannedAndLoaded> scan_and_load(lab::KeptLoad& kept, const std::string& root, std::string_view file,
                                       std::string_view data_path) {
  auto scan = lab::scan_file(root, file);
  if (!scan) return std::unexpected(scan.error());
  auto stored_file = gate::stored_rel(root, file);
  if (!stored_file) return std::unexpected(stored_file.error());
  auto loaded = lab::load_for_run(kept, root, data_path);
  if (!loaded) return std::unexpected(loaded.error());
  // Findings that came with the load are judged as they are; without them the dataset is checked
  // here.
  auto warnings = loaded->findings ? data_quality_gate(data_path, *loaded->findings)
                                   : data_quality_gate(data_path, loaded->loaded.dataset);
  if (!warnings) return std::unexpected(warnings.error());
  auto stored_data = gate::stored_rel(root, data_path);
  if (!stored_data) return std::unexpected(stored_data.error());
  // The dataset is moved out only now, after the gate has read it; nothing may use loaded->loaded
  // past this point.
  return ScannedAndLoaded{std::move(*scan), std::move(*stored_file), std::move(loaded->loaded),
                          loaded->stamp,    std::move(*stored_data), std::move(*warnings)};
}

}  // namespace qv::backtest
