// idea.register: registers a research idea on one data file of the open
// project and holds back the file's last half for the idea's one later
// confirmation, reusing the vault's slice of that data when it has one.
//
// The params are checked on the request's own thread, before the gate; the
// file and store work is one gated job. A refusal after the slice was stored
// (the 200-idea limit, say) leaves the slice for the next registration.
#pragma once

#include "qv-json/value.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::ideas {

Result<> idea_register(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::ideas
