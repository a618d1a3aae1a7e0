// confirm.result: the state or the result of a registered idea's one
// confirm shot, waiting up to `wait_s` seconds (at most 1900) for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv-json/fields.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::shot {

struct ResultWire {
  static constexpr std::string_view kName = "ResultWire";
  std::string idea_id;
  std::uint64_t wait_s = 0;
  void fields(json::Record& r) { r.required("idea_id", idea_id).optional("wait_s", wait_s); }
};

Result<> confirm_result(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::shot
