// The delegation tools' argument records: read strictly from the call's
// arguments (an unknown or missing member, a wrong type or a word outside
// its list fails the whole reading with the schema error), then checked by
// the tool server's own rules, stricter than the schemas in places, and
// written as the params of the bridge request. Values that pass are sent as
// given, untrimmed; an optional member that is absent or null is not sent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp::bound {

struct Target {
  std::string provider;  // "claude" or "codex"
  std::optional<std::string> model;
};

struct DelegateArgs {
  std::string task;
  std::optional<Target> target;
  std::optional<std::string> title;
  std::optional<std::string> mode;  // "async" or "wait"
  std::optional<std::uint64_t> timeoutMs;
  std::optional<std::string> runtimeMode;
  std::optional<std::string> clientRequestId;

  static std::expected<DelegateArgs, ToolError> read(const json::Value& arguments);
  std::expected<void, ToolError> check() const;
  json::Value params() const;
};

struct TaskArgs {
  std::string taskId;

  static std::expected<TaskArgs, ToolError> read(const json::Value& arguments);
  std::expected<void, ToolError> check() const;
  json::Value params() const;
};

struct AnswerArgs {
  std::string taskId;
  std::string requestId;
  std::string text;

  static std::expected<AnswerArgs, ToolError> read(const json::Value& arguments);
  std::expected<void, ToolError> check() const;
  json::Value params() const;
};

// Reads the arguments of a tool without any.
std::expected<void, ToolError> read_no_args(const json::Value& arguments);

// 1 to 64 bytes, each an ASCII letter, a digit, "-" or "_".
bool is_id(std::string_view text);

// invalid_params with the message and "Check the arguments against the
// tool's schema.".
ToolError invalid(std::string message);

}  // namespace qv::mcp::bound
