// RpcError — the engine's one form of a failed request.
//
// A JSON-RPC error object: a code (the family of the failure), a whole
// sentence for the user, and a `data` object whose first member is `kind`
// (exactly what happened). Every engine subsystem hands its failures to the
// request loop as one of these; handlers return std::expected<Value, RpcError>.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv {

namespace code {
inline constexpr std::int64_t parse_error = -32700;
inline constexpr std::int64_t invalid_request = -32600;
inline constexpr std::int64_t method_not_found = -32601;
inline constexpr std::int64_t invalid_params = -32602;
inline constexpr std::int64_t internal = -32603;
inline constexpr std::int64_t project_state = -32002;
inline constexpr std::int64_t project_io = -32003;
inline constexpr std::int64_t python_unavailable = -32010;
inline constexpr std::int64_t strategy_failed = -32011;
inline constexpr std::int64_t python_timeout = -32012;
inline constexpr std::int64_t worker_died = -32013;
inline constexpr std::int64_t busy = -32014;
inline constexpr std::int64_t source_changed = -32015;
inline constexpr std::int64_t sentinel_blocked = -32030;
inline constexpr std::int64_t data_refused = -32031;
inline constexpr std::int64_t backtest_failed = -32032;
inline constexpr std::int64_t journal = -32033;
inline constexpr std::int64_t export_refused = -32034;
inline constexpr std::int64_t trial_count_unverified = -32035;
inline constexpr std::int64_t idea_refused = -32070;
inline constexpr std::int64_t held_back_refused = -32071;
inline constexpr std::int64_t confirm_unscorable = -32072;
inline constexpr std::int64_t vault_refused = -32074;
inline constexpr std::int64_t cancelled = -32800;
}  // namespace code

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  json::Object data;  // `kind` first

  // data = {"kind": kind}
  static RpcError make(std::int64_t code, std::string_view kind, std::string message);
  // data = {"kind": kind, "path": path}
  static RpcError with_path(std::int64_t code, std::string_view kind, std::string message, std::string_view path);
  // -32602 with a complete data object (the caller puts `kind` first).
  static RpcError with_data(std::string message, json::Object data);

  std::string_view kind() const;
  // {"code":..,"message":..,"data":{..}}
  json::Value to_json() const;
  bool operator==(const RpcError&) const = default;
};

template <typename T = json::Value>
using Result = std::expected<T, RpcError>;

// -32800 `cancelled` "request cancelled": what every wait cut short by its
// request's cancellation gives.
RpcError cancelled();
// -32602 `invalid_params` with a message.
RpcError invalid_params(std::string message);

namespace gate {
// -32603 `internal` with the text of a JSON, input/output or job failure.
RpcError internal(std::string message);
}  // namespace gate

namespace core {
// -32601 "unknown method \"x\"" with data {kind, method}.
RpcError method_not_found(std::string_view method);
// Succeeds for null, [] and {}; anything else is "this method takes no params".
Result<void> no_params(const json::Value& params);
}  // namespace core

namespace files {
// -32003 `io_error` "{what} {path}: {error}", data {kind, path}.
RpcError io_error(std::string_view path, std::string_view what, std::string_view error);
// -32003 `too_large` "file is larger than 5 MB: {path}", data {kind, path}.
RpcError too_large(std::string_view path);
inline constexpr std::uint64_t kMaxProjectFile = 5'242'880;
}  // namespace files

}  // namespace qv
