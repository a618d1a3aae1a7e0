// child::EngineError — the failure of one engine request on the headless
// route, shaped like a JSON-RPC error: the engine's kind, message, data and
// code, or one made here (code -32603, data {"kind"}).
#pragma once

#include <cstdint>
#include <string>

#include "qv-json/value.h"

namespace qv::mcp::child {

struct EngineError {
  std::string kind;
  std::string message;
  json::Value data;
  std::int64_t code = -32603;

  static EngineError local(std::string kind, std::string message);
  // The `error` member of a reply, read leniently: a code that is no signed
  // 64-bit integer is -32603, a data without a text `kind` gives
  // "engine_error", a message that is no text is empty.
  static EngineError from_wire(const json::Value& error);
};

inline constexpr const char* kStoppedMessage = "The Quorvel engine stopped while it worked on this call.";

}  // namespace qv::mcp::child
