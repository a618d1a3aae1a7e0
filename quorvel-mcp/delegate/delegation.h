// Delegation of tasks to child agents, which the desktop app starts, runs
// and supervises: each of the five tools becomes exactly one bridge request
// (agent.list, agent.delegate, agent.taskStatus, agent.taskCancel,
// agent.taskAnswer), and works only while this session is bound to the open
// app. Cancelling a tool call stops its wait, never the task.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "qv-sys/cancel.h"
#include "quorvel-mcp/bridge/client.h"
#include "quorvel-mcp/bridge/session.h"
#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp {
class Lab;
}

namespace qv::mcp::delegate {

// Lost: the link to the app is gone. Otherwise the app's (or the bridge
// client's) failure.
struct LinkError {
  bool lost = false;
  std::string kind;
  std::string message;
};

class AgentLink {
 public:
  virtual ~AgentLink() = default;
  virtual std::expected<json::Value, LinkError> call(std::string_view method, json::Value params,
                                                     const sys::CancelToken* cancel) = 0;
};

class ClientLink final : public AgentLink {
 public:
  explicit ClientLink(std::shared_ptr<bridge_client::Client> client) : client_(std::move(client)) {}
  std::expected<json::Value, LinkError> call(std::string_view method, json::Value params,
                                             const sys::CancelToken* cancel) override;

 private:
  std::shared_ptr<bridge_client::Client> client_;
};

class Delegation {
 public:
  Delegation(std::shared_ptr<session::Session> session, std::shared_ptr<AgentLink> link, std::function<bool()> app_open)
      : session_(std::move(session)), link_(std::move(link)), app_open_(std::move(app_open)) {}

  // {"ok": true, "result": ...} or the tool error.
  std::expected<json::Value, ToolError> call(std::string_view name, const json::Value& arguments,
                                             const sys::CancelToken& cancel);

 private:
  std::shared_ptr<session::Session> session_;
  std::shared_ptr<AgentLink> link_;
  std::function<bool()> app_open_;
};

bool is_delegation_tool(std::string_view name);

std::expected<json::Value, ToolError> call(Lab& lab, std::string_view name, const json::Value& arguments,
                                           const sys::CancelToken& cancel);

// The five catalogue entries while the session may delegate (the bridge
// link is up within 3 seconds with delegation granted), else none.
json::Array listed(Lab& lab);

}  // namespace qv::mcp::delegate
