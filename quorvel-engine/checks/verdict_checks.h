// verdict.checks: whether one recorded run of the open project holds up
// under the look-ahead checks. A settled answer is served from the memo
// without running anything; a second request for the same checks while the
// first runs is refused, never joined; the checks never wait for a Python slot.
#pragma once

#include <optional>
#include <string>

#include "qv-json/fields.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::verdict_wire {

struct CheckParams {
  static constexpr std::string_view kName = "CheckParams";
  std::string run_id;
  std::optional<bool> no_ask;  // handed to the sandbox gate as python.run hands it
  void fields(json::Record& r) { r.required("run_id", run_id).optional("no_ask", no_ask); }
};

Result<> verdict_checks(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::verdict_wire
