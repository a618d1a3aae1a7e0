/*
 * Answers, from a method's name alone, whether it is a run, which members it may carry and how
 * long it may take. Whether it is a run comes from the rows in qv-replies and not from kMethods,
 * so an entry added here does not by itself get the run limits.
 */
#include "quorvel-mcp/bridge/methods.h"

#include <algorithm>
#include <array>
#include <utility>

#include "qv-replies/method_rows.h"

namespace qv::mcp::bridge_client {
namespace {

using namespace std::chrono_literals;

struct MethodEntry {
  std::string_view method;
  std::initializer_list<std::string_view> members;
};

// An empty list means a known method without members, unlike a missing entry, which gives nullopt.
// Keep the array size equal to the number of rows: with fewer rows the rest would be entries with
// an empty name.
const std::array<MethodEntry, 21> kMethods = {{
    {"engine.version", {}},
    {"journal.list", {"offset", "limit"}},
    {"journal.summary", {}},
    {"journal.returns", {"run_id"}},
    {"verdict.get", {"run_id"}},
    {"validate.report", {"run_id"}},
    {"card.render", {"run_id"}},
    {"export.generate", {"ir", "run_id", "language"}},
    {"sentinel.scan", {"file"}},
    {"data.load", {"path"}},
    {"backtest.run", {"file", "entry", "data_path", "params", "grid", "costs", "note", "idea"}},
    {"project.open", {"path"}},
    {"idea.register", {"data_path", "title", "reason"}},
    {"idea.list", {"offset", "limit"}},
    {"confirm.run", {"idea_id", "run_id", "file"}},
    {"confirm.start", {"idea_id", "run_id", "file"}},
    {"confirm.result", {"idea_id", "wait_s"}},
    {"bridge.status", {}},
    {"bridge.roots", {"roots"}},
    {"bridge.show", {"view", "run"}},
    {"bridge.review", {"files"}},
}};

}  // namespace

bool is_run(std::string_view method) {
  const replies::MethodRow* row = replies::method_row(method);
  return row && row->route == replies::Route::run;
}

std::optional<std::initializer_list<std::string_view>> method_members(std::string_view method) {
  for (const MethodEntry& entry : kMethods) {
    if (entry.method == method) return entry.members;
  }
  return std::nullopt;
}

// The named methods come before the is_run() test because some of them are runs too and would
// otherwise get the shorter run_quiet.
Deadlines deadlines(std::string_view method, const Env& env) {
  if (method == "validate.report") return {4500s, 4500s};
  if (method == "confirm.run" || method == "confirm.start" || method == "confirm.result") {
    using std::chrono::milliseconds;
    // Quiet is raised to at least 1900s but never above the cap: 120s with a cap of 3600s gives
    // 1900s, and with a cap of 600s it would give 600s.
    const milliseconds quiet = std::min<milliseconds>(std::max<milliseconds>(env.run_quiet, 1900s), env.run_cap);
    return {quiet, env.run_cap};
  }
  if (method == "agent.delegate") return {env.run_cap + env.cancel_grace, env.run_cap + env.cancel_grace};
  if (is_run(method)) return {env.run_quiet, env.run_cap};
  return {env.call_quiet, env.call_quiet};
}

}  // namespace qv::mcp::bridge_client
