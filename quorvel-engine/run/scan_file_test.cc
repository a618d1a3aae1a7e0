/*
 * Builds review reports by hand and compares the reason each gives for not running the file. Every
 * case starts from a report with just a warning and a hint, which must not block, and the others
 * add blocking facts to it, so the table covers both the rules and their order.
 */
#include "quorvel-engine/run/scan_file.h"

#include <gtest/gtest.h>

#include "qv-sentinel/report/report_json.h"

namespace qv::lab {
namespace {

analyzer::Finding finding(std::string rule, std::string_view severity, std::uint32_t line) {
  return analyzer::Finding{std::move(rule), severity, "message of " + std::to_string(line), line, 0,
                           std::nullopt, std::nullopt, std::nullopt};
}

// Null stands for a file that may be run, so one comparison serves every case. Text and hash stay
// empty because the reason is drawn from the report alone.
json::Value reason_of(const report::Report& r) {
  auto reason = Scanned{"", "", r}.blocking_reason();
  return reason ? json::Value(std::move(*reason)) : json::Value();
}

TEST(BlockingReason, InTheOrderOfItsRules) {
  const auto error = finding("QN001", "error", 1);
  const auto silenced = finding("QN005", "error", 2);
  const auto warning = finding("QN010", "warning", 3);
  const auto hint = finding("QN020", "hint", 4);

  report::Report clean;
  clean.findings = {warning, hint};

  report::Report syntax = clean;
  syntax.syntax_error = true;
  // The extra error makes the order visible: the case fails if findings are answered in place of
  // the syntax error.
  syntax.findings.push_back(error);

  report::Report skipped = clean;
  skipped.analysis_skipped = report::SkipReason::Recursion;
  skipped.findings.push_back(error);

  report::Report found = clean;
  found.findings.push_back(error);
  found.suppressed = {silenced};

  report::Report only_silenced = clean;
  only_silenced.suppressed = {silenced};

  const std::pair<const report::Report*, json::Value> cases[] = {
      {&clean, json::Value()},
      {&syntax, json::Object{{"reason", "syntax_error"}}},
      {&skipped, json::Object{{"reason", "analysis_skipped"}, {"detail", "recursion"}}},
      {&found, json::Object{{"reason", "findings"},
                            {"findings", json::Array{report::finding_json(error), report::finding_json(silenced)}}}},
      {&only_silenced, json::Object{{"reason", "findings"}, {"findings", json::Array{report::finding_json(silenced)}}}},
  };
  for (const auto& [report, want] : cases) EXPECT_EQ(reason_of(*report), want);
}

}  // namespace
}  // namespace qv::lab
