// resources::read — the one entry of every resource read. Answers one content
// item {uri, mimeType, text} or the protocol error to send: -32002 "no such
// Quorvel resource" for an address it does not serve (or a card it cannot
// have), -32603 with the tool error's message and JSON form for a tool error
// on the way (no project, an engine failure).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/call.h"

namespace qv::mcp {

class Lab;

namespace resources {

struct ResourceError {
  std::int64_t code;
  std::string message;
  json::Value data;
};

std::expected<json::Value, ResourceError> read(std::string_view uri, Lab& lab, const Call& call);

// {uri, mimeType "application/json", text}: the view capped by text::fit.
json::Value json_contents(std::string_view uri, json::Value view);
ResourceError not_found(std::string_view uri);

}  // namespace resources
}  // namespace qv::mcp
