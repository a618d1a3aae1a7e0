// The static review of one project file, and sentinel.scan, which answers
// the review's report (of no file inside .quorvel, as project.read_text).
//
// `lab::scan_file` reads the file once (5 MiB at most, never through a
// link), refuses text that is not UTF-8 and reviews it as Python;
// `Scanned::blocking_reason` says why the reviewed file may not be run. The
// backtest, the look-ahead checks and the confirm requests share both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-sentinel/report/report.h"
#include "quorvel-engine/core/method.h"

namespace qv::lab {

inline constexpr std::uint64_t kStrategyFileBytes = 5'242'880;

struct Scanned {
  std::string text;
  std::string sha256;  // of the file's bytes, lowercase hex
  report::Report report;

  // {"reason": "syntax_error"} (with syntax_error_at where the parser placed
  // it), {"reason": "analysis_skipped", "detail"}, or
  // {"reason": "findings", "findings"} with every error finding, silenced
  // ones too; none when the file may be run. Warnings and hints never block.
  std::optional<json::Object> blocking_reason() const;
};

Result<Scanned> scan_file(const std::string& root, std::string_view path);

Result<> sentinel_scan(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::lab
