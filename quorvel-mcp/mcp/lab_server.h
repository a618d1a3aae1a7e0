// LabServer — what quorvel-mcp answers to each protocol request: the server
// information at initialisation, the tools, the fixed resource lists, empty
// prompts and completions, and -32601 with the method's own name for
// everything it does not serve. It holds nothing mutable of its own.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/mcp/call.h"

namespace qv::mcp {

inline constexpr std::string_view kServerName = "quorvel";
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

struct ProtocolError {
  std::int64_t code;
  std::string message;
};

class LabServer {
 public:
  explicit LabServer(std::shared_ptr<Lab> lab) : lab_(std::move(lab)) {}

  // The initialize answer for the version the client asks for.
  static json::Value initialize(const json::Value& params);

  std::expected<json::Value, ProtocolError> handle(std::string_view method, const json::Value& params, Call call);

 private:
  std::shared_ptr<Lab> lab_;
};

}  // namespace qv::mcp
