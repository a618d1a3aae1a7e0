// The envelope checks of one JSON-RPC 2.0 line, shared by the engine's
// request loop and the tool server's protocol loop so that both answer a
// malformed line alike. The first failing check decides: a blank line is
// skipped; text that is not JSON is a parse error; a batch, a value that is
// not an object, an id that is neither number nor text, a `jsonrpc` other
// than "2.0", a method that is not text, params that are neither object,
// array nor null, and a member given twice (with a closed member list, also
// a member not on it) are invalid requests. Ids are read exactly, so an
// answer names even a 20-digit id by its own digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qv-json/value.h"

namespace qv::json::rpc {

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
// Longest accepted line, in bytes, without its newline.
inline constexpr std::size_t kMaxLine = 8'388'608;

struct Shape {
  // The only members a message may carry; empty: any, each at most once.
  std::span<const std::string_view> members = {};
  // A message without `method` that carries `result` or `error` is an answer
  // to a request of ours (the tool server's roots request), not a request.
  bool answers = false;
  // A well-formed line beyond the reader's limits (nesting, number range) is
  // still answered under its id when the id can be read (one too large a
  // number for a double is refused under it as an invalid request); else a
  // parse error has a null id.
  bool id_beyond_limits = false;
};

struct Blank {};

struct Refusal {
  Value id;  // null when the line has none (or it could not be read)
  std::int64_t code = kInvalidRequest;
  std::string_view kind;  // "parse_error" or "invalid_request"
  std::string message;
};

// The checked message, its members as sent (none repeated), or why not.
std::variant<Blank, Object, Refusal> check_line(std::string_view line, const Shape& shape);

// The answer to a line longer than kMaxLine.
Refusal too_long();

// -32600 `invalid_request` with a message and the id to answer.
Refusal invalid_request(Value id, std::string message);

}  // namespace qv::json::rpc
