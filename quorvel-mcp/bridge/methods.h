// What the bridge takes: the run methods, the engine and app methods with
// the members their params may carry, and each method's time limits.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "quorvel-mcp/bridge/env.h"

namespace qv::mcp::bridge_client {

// An engine method whose row routes it as a run (backtest.run, confirm.run,
// confirm.start, validate.report, export.generate).
bool is_run(std::string_view method);

// The members a method of the bridge's table may carry; none when the method
// is not in the table (methods beginning with "agent." never are).
std::optional<std::initializer_list<std::string_view>> method_members(std::string_view method);

struct Deadlines {
  std::chrono::milliseconds quiet;  // restarted by each progress notification
  std::chrono::milliseconds cap;    // never moved
};

Deadlines deadlines(std::string_view method, const Env& env);

}  // namespace qv::mcp::bridge_client
