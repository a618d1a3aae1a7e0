// LabServer — what quorvel-mcp answers to each protocol request: the server
// information at initialisation, the tools, the fixed resource lists, empty
// prompts and completions, and -32601 with the method's own name for
// everything it does not serve. Resource reads go to the resource reader.
// It holds nothing mutable of its own but the session's end.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/peer.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp {

inline constexpr std::string_view kServerName = "quorvel";
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

struct ProtocolError {
  std::int64_t code;
  std::string message;
  std::optional<json::Value> data = std::nullopt;
};

class LabServer {
 public:
  explicit LabServer(std::shared_ptr<Lab> lab) : lab_(std::move(lab)) {}

  // The initialize answer for the version the client asks for.
  static json::Value initialize(const json::Value& params);
  // What the client's initialize request says of it.
  static ClientInfo client_of(const json::Value& params);

  std::expected<json::Value, ProtocolError> handle(std::string_view method, const json::Value& params, Call call);
  // A client notification other than notifications/cancelled.
  void notified(std::string_view method, const std::shared_ptr<Peer>& peer);
  // The session is over: the consent watch stops at its next tick.
  void close() { closed_->store(true); }

 private:
  std::shared_ptr<Lab> lab_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qv::mcp
