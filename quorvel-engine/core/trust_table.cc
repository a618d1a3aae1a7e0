/*
 * Maps a method name to the list of trust keys it takes. Methods with the same needs share one of
 * the key lists below, and row_of scans the table for an exact name. All of it is constant data
 * with static storage, so the pointer row_of returns and the views behind it stay valid while the
 * program runs.
 */
#include "quorvel-engine/core/trust_table.h"

#include <array>

namespace qv::trust {

namespace {

// Every list starts with caller. A key added to a shared list applies to all methods whose rows
// name that list.
constexpr std::string_view kCaller[] = {"caller"};
constexpr std::string_view kRoot[] = {"caller", "root"};
constexpr std::string_view kPythonRun[] = {"caller", "root", "expected_sha256", "runtime_outside_project"};
constexpr std::string_view kBacktest[] = {"caller", "root", "expected_sha256", "module_sha256",
                                          "runtime_outside_project"};
constexpr std::string_view kRegister[] = {"caller", "root", "slice_market"};
constexpr std::string_view kConfirm[] = {"caller",        "root",           "expected_sha256",
                                         "module_sha256", "runtime_outside_project", "confirm_stated_cost",
                                         "slice_market"};

struct Row {
  std::string_view method;
  std::span<const std::string_view> keys;
};

// The size is written out and has to change with the rows: one row too many does not compile, but
// one too few leaves an empty row at the end.
const std::array<Row, 31> kTable{{
    {"engine.ping", kCaller},
    {"engine.version", kCaller},
    {"engine.sleep", kCaller},
    {"sandbox.status", kCaller},
    {"project.open", kCaller},
    {"forward.open", kCaller},
    {"project.read_text", kRoot},
    {"project.write_text", kRoot},
    {"checkpoint.read", kRoot},
    {"checkpoint.stage", kRoot},
    {"checkpoint.commit", kRoot},
    {"checkpoint.abort", kRoot},
    {"sentinel.scan", kRoot},
    {"data.load", kRoot},
    {"idea.list", kRoot},
    {"confirm.result", kRoot},
    {"validate.report", kRoot},
    {"export.generate", kRoot},
    {"journal.list", kRoot},
    {"journal.summary", kRoot},
    {"journal.returns", kRoot},
    {"card.render", kRoot},
    {"verdict.get", kRoot},
    {"verdict.checks", kRoot},
    {"journal.strategies", kRoot},
    {"data.files", kRoot},
    {"python.run", kPythonRun},
    {"backtest.run", kBacktest},
    {"idea.register", kRegister},
    {"confirm.run", kConfirm},
    {"confirm.start", kConfirm},
}};

}  // namespace

// Names are compared in full and case matters, so a prefix such as "journal" finds nothing.
const std::span<const std::string_view>* row_of(std::string_view method) {
  for (const auto& row : kTable)
    if (row.method == method) return &row.keys;
  return nullptr;
}

}  // namespace qv::trust
