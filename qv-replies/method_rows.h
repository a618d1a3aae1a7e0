// Every engine method, one row each, for both sides of the seam: its name,
// the keys of its request's `trust` member (`caller` first, then the order in
// which the engine checks them; every key is required) and how the tool
// server routes it. The engine's trust check and the tool server's request
// lines read their keys here, and the engine's handler table must name the
// same methods in the same order (a compile-time check where it is built):
// a new method gets its row here first.
#pragma once

#include <span>
#include <string_view>

namespace qv::replies {

// How the tool server sends a method when it is not linked to the desktop
// app: never (only the app calls it), to its engine child, or to its engine
// child as a run, which is refused while an app that cannot be reached is open.
enum class Route { app, child, run };

struct MethodRow {
  std::string_view name;
  std::span<const std::string_view> trust;
  Route route;
};

namespace trust_keys {
inline constexpr std::string_view kCaller[] = {"caller"};
inline constexpr std::string_view kRoot[] = {"caller", "root"};
inline constexpr std::string_view kPythonRun[] = {"caller", "root", "expected_sha256", "runtime_outside_project"};
inline constexpr std::string_view kBacktest[] = {"caller", "root", "expected_sha256", "module_sha256",
                                                 "runtime_outside_project"};
inline constexpr std::string_view kRegister[] = {"caller", "root", "slice_market"};
inline constexpr std::string_view kConfirm[] = {
    "caller",      "root", "expected_sha256", "module_sha256", "runtime_outside_project", "confirm_stated_cost",
    "slice_market"};
}  // namespace trust_keys

// In the order engine.version lists them.
inline constexpr MethodRow kMethodRows[] = {
    {"engine.ping", trust_keys::kCaller, Route::app},      {"engine.version", trust_keys::kCaller, Route::child},
    {"engine.sleep", trust_keys::kCaller, Route::app},     {"sandbox.status", trust_keys::kCaller, Route::app},
    {"project.open", trust_keys::kCaller, Route::child},   {"project.read_text", trust_keys::kRoot, Route::app},
    {"project.write_text", trust_keys::kRoot, Route::app}, {"checkpoint.read", trust_keys::kRoot, Route::app},
    {"checkpoint.stage", trust_keys::kRoot, Route::app},   {"checkpoint.commit", trust_keys::kRoot, Route::app},
    {"checkpoint.abort", trust_keys::kRoot, Route::app},   {"python.run", trust_keys::kPythonRun, Route::app},
    {"sentinel.scan", trust_keys::kRoot, Route::child},    {"data.load", trust_keys::kRoot, Route::child},
    {"backtest.run", trust_keys::kBacktest, Route::run},   {"idea.register", trust_keys::kRegister, Route::child},
    {"idea.list", trust_keys::kRoot, Route::child},        {"confirm.run", trust_keys::kConfirm, Route::run},
    {"confirm.start", trust_keys::kConfirm, Route::run},   {"confirm.result", trust_keys::kRoot, Route::child},
    {"validate.report", trust_keys::kRoot, Route::run},    {"export.generate", trust_keys::kRoot, Route::run},
    {"journal.list", trust_keys::kRoot, Route::child},     {"journal.summary", trust_keys::kRoot, Route::child},
    {"journal.returns", trust_keys::kRoot, Route::app},    {"card.render", trust_keys::kRoot, Route::child},
    {"verdict.get", trust_keys::kRoot, Route::child},      {"verdict.checks", trust_keys::kRoot, Route::app},
    {"journal.strategies", trust_keys::kRoot, Route::app}, {"data.files", trust_keys::kRoot, Route::app},
    {"forward.open", trust_keys::kCaller, Route::app},
};

// The row of a method (byte-equal name), or none.
constexpr const MethodRow* method_row(std::string_view name) {
  for (const MethodRow& row : kMethodRows)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace qv::replies
