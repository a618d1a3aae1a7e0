// The engine's own small methods: liveness, version, sleep and the sandbox
// status reply.
#pragma once

#include "quorvel-engine/methods/dispatch.h"

namespace qv::methods {

Result<> engine_ping(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> engine_version(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> engine_sleep(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> sandbox_status(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

// The longest sleep, in milliseconds.
inline constexpr std::uint64_t kMaxSleepMs = 60000;

}  // namespace qv::methods
