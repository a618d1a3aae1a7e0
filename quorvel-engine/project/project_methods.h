// The request arms of the project and checkpoint methods: read the params,
// bind the request to the open project, call the handler.
#pragma once

#include "quorvel-engine/core/method.h"

namespace qv::methods {

Result<> project_open_request(core::Engine& engine, const core::Ctx& ctx, json::Value params,
                              const trust::Trust& trust);
Result<> project_read_text(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> project_write_text(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_read(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_stage(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_commit(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_abort(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::methods
