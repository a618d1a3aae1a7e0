#include "quorvel-engine/rpc/envelope.h"

#include <fmt/format.h>

#include "qv-json/reader.h"

namespace qv::rpc {

namespace {

constexpr std::string_view kEnvelopeFields[] = {"jsonrpc", "id", "method", "params", "trust"};

bool is_blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

// A member given twice counts with its last value, as the original's
// generic reader keeps it; the second, strict reading refuses the repeat.
json::Value* last(json::Object& o, std::string_view key) {
  json::Value* found = nullptr;
  for (auto& [k, v] : o)
    if (k == key) found = &v;
  return found;
}

// Whether the strict reading of the envelope would find nothing to refuse.
bool plain_members(const json::Object& o) {
  for (std::size_t i = 0; i < o.size(); ++i) {
    bool known = false;
    for (auto f : kEnvelopeFields) known = known || o[i].first == f;
    if (!known) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (o[j].first == o[i].first) return false;
  }
  return true;
}

}  // namespace

RpcError invalid_request(std::string message) {
  return RpcError::make(code::invalid_request, "invalid_request", std::move(message));
}

Refusal too_long() {
  return Refusal{json::Value(), RpcError::make(code::parse_error, "parse_error",
                                               fmt::format("line longer than {} bytes; pass big data as a file path",
                                                           kMaxLine))};
}

std::variant<Blank, Request, Refusal> check_line(std::string_view line) {
  if (is_blank(line)) return Blank{};
  // An id beyond 64 bits is answered with its own digits (and a cancellation
  // naming it finds it), not with the nearest double.
  json::ReadOptions exact;
  exact.exact_integers = true;
  auto parsed = json::read(line, exact);
  if (!parsed) {
    return Refusal{json::Value(),
                   RpcError::make(code::parse_error, "parse_error", "invalid JSON: " + parsed.error().message())};
  }
  if (parsed->is_array()) return Refusal{json::Value(), invalid_request("batch requests are not supported")};
  if (!parsed->is_object()) return Refusal{json::Value(), invalid_request("a request must be a JSON object")};
  json::Object& o = parsed->as_object();

  json::Value* id = last(o, "id");
  if (id && !id->is_number() && !id->is_string())
    return Refusal{json::Value(), invalid_request("id must be a number or a string")};
  json::Value answer_id = id ? *id : json::Value();

  const json::Value* jsonrpc = last(o, "jsonrpc");
  if (!jsonrpc || !jsonrpc->is_string() || jsonrpc->as_string() != "2.0")
    return Refusal{answer_id, invalid_request("jsonrpc must be \"2.0\"")};
  json::Value* method = last(o, "method");
  if (!method || !method->is_string()) return Refusal{answer_id, invalid_request("method must be a string")};
  json::Value* params = last(o, "params");
  if (params && !params->is_null() && !params->is_object() && !params->is_array())
    return Refusal{answer_id, invalid_request("params must be an object or an array")};

  json::ReadOptions strict;
  strict.strict_top = kEnvelopeFields;
  strict.check_top = true;
  if (!plain_members(o)) {
    auto again = json::read(line, strict);
    if (!again) return Refusal{answer_id, invalid_request("bad request: " + again.error().message())};
  }

  json::Value* trust = last(o, "trust");
  if (trust && !trust->is_object()) return Refusal{answer_id, invalid_request("trust must be an object")};

  Request r;
  if (id) r.id = *id;
  r.method = std::move(method->as_string());
  if (params) r.params = std::move(*params);
  if (trust) r.trust = std::move(trust->as_object());
  return r;
}

}  // namespace qv::rpc
