// The checks of one request line, in the order the wire protocol fixes (the
// shared envelope checks of qv-json/rpc_line.h, then the trust member); the
// first failing check decides the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv-json/rpc_line.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::rpc {

// Longest accepted line, in bytes, without its newline.
inline constexpr std::size_t kMaxLine = json::rpc::kMaxLine;

struct Request {
  std::optional<json::Value> id;  // none: a notification
  std::string method;
  json::Value params;             // null when absent or null
  std::optional<json::Object> trust;
};

struct Refusal {
  json::Value id;  // null when the line has none (or it could not be read)
  RpcError error;
};

struct Blank {};

// Blank for a line of whitespace only, else the request or the refusal.
std::variant<Blank, Request, Refusal> check_line(std::string_view line);

// The answer to an over-long line.
Refusal too_long();

// -32600 `invalid_request` with a message.
RpcError invalid_request(std::string message);

}  // namespace qv::rpc
