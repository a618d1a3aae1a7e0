// The request arms of the project and checkpoint methods: read the params,
// bind the request to the open project, call the handler.
#pragma once

#include "quorvel-engine/core/method.h"

namespace qv::methods {

Result<> project_open_request(Engine& engine, const rpc::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> project_read_text(Engine& engine, const rpc::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> project_write_text(Engine& engine, const rpc::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_read(Engine& engine, const rpc::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_stage(Engine& engine, const rpc::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_commit(Engine& engine, const rpc::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> checkpoint_abort(Engine& engine, const rpc::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::methods
