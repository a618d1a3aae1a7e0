// methods::dispatch — the one operation the request loop runs per request.
//
// In order: the method lookup (unknown names answer -32601 before anything
// else is looked at), the refusal of trusted keys inside params, the trust
// member (`trust::parse`), then the method's own arm, which reads its params
// first. Handlers take typed input and give a JSON result or an RpcError;
// they never touch the wire.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-engine/core/method.h"

namespace qv::methods {

struct Method {
  std::string_view name;
  core::Handler handler;
  // Answers from memory, without waiting and without files: the request loop
  // may run it in place instead of handing it to a task.
  bool at_once = false;
};

// The served methods, in the order `engine.version` lists them. A subsystem
// adds its methods here when it is built; until then they are unknown.
std::span<const Method> method_table();

Result<> dispatch(core::Engine& engine, const core::Ctx& ctx, std::string_view method, json::Value params,
                  const std::optional<json::Object>& trust);

// Whether dispatch answers this method at once: a method marked so, or an
// unknown one (refused by the table lookup).
bool answers_at_once(std::string_view method);

// The `build` member of engine.version.
json::Value build_facts(const core::Engine& engine);

}  // namespace qv::methods
