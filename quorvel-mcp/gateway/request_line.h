// The lines the tool server writes to its engine child and how it reads the
// lines that come back. Only this client fills a request's `trust` member:
// caller "headless", and the trusted keys of the method's row
// (qv-replies/method_rows.h) moved out of the params (the confirm cost and the slice's market are never stated here).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv-json/value.h"
#include "quorvel-mcp/core/engine_error.h"
#include "quorvel-mcp/core/progress.h"

namespace qv::mcp::child {

// {"id","jsonrpc","method","params","trust"}, compact, members in name order.
std::string request_line(std::uint64_t id, std::string_view method, json::Value params);

// {"jsonrpc":"2.0","method":"$/cancel","params":{"id":N}}
std::string cancel_line(std::uint64_t id);

// One line of the engine's output, as the reader sorts it: the progress
// notice of request `id`, an answer, or a line it cannot use (a notice
// without a usable id or that the notice record cannot read among them).
struct Progress : ProgressItem {
  std::uint64_t id = 0;
};
struct Answer {
  std::uint64_t id;
  std::expected<json::Value, EngineError> outcome;
};
struct Skipped {};
using EngineLine = std::variant<Progress, Answer, Skipped>;

EngineLine read_engine_line(std::string_view line);

}  // namespace qv::mcp::child
