// The journal's read-only views over JSON-RPC: journal.list,
// journal.summary, journal.returns, journal.strategies and verdict.get.
// Each checks its params on the request's task, opens the project's journal
// and reads it in one job of the concurrency gate; none writes a file.
#pragma once

#include "quorvel-engine/core/method.h"

namespace qv::lab {

Result<> journal_list(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> journal_summary(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> journal_returns(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> journal_strategies(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> verdict_get(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::lab
