// The shape of a method's handler, as the method table holds it: the engine,
// the request's context, its params and its trust member, answering a JSON
// result or an RpcError. A family declares its methods with this alone; only
// the table (methods/dispatch.h) knows every family.
#pragma once

#include "qv-json/value.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/rpc_error.h"
#include "quorvel-engine/core/trust.h"

namespace qv::core {

using Handler = Result<> (*)(Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::core
