/*
 * Builds an EngineError either from a kind and message given here or from the error member of a
 * reply, where each unusable part falls back on its own.
 */
#include "quorvel-mcp/core/engine_error.h"

#include <utility>

namespace qv::mcp::child {

EngineError EngineError::local(std::string kind, std::string message) {
  EngineError e;
  // The kind is copied into data before the next line moves it away.
  e.data = json::Object{{"kind", kind}};
  e.kind = std::move(kind);
  e.message = std::move(message);
  return e;
}

EngineError EngineError::from_wire(const json::Value& error) {
  EngineError e;
  e.kind = "engine_error";
  if (!error.is_object()) return e;
  if (const auto* data = error.find("data")) e.data = *data;
  if (const auto* code = error.find("code"); code && code->kind() == json::Value::Kind::int64) {
    e.code = code->as_int64();
  }
  // The data is kept even when its kind is unusable: {"kind":7} stays in data while kind remains
  // "engine_error".
  if (const auto* kind = e.data.find("kind"); kind && kind->is_string()) e.kind = kind->as_string();
  if (const auto* message = error.find("message"); message && message->is_string()) e.message = message->as_string();
  return e;
}

}  // namespace qv::mcp::child
