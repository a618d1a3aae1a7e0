/*
 * Writes the JSON lines that go to the engine and sorts the lines that come back. request_line
 * splits a request's members between params and trust by the method's row, and cancel_line builds
 * the cancel notice for an id. read_engine_line turns each incoming line into Progress, Answer or
 * Skipped, so unusable text becomes a value and not an error.
 */
#include "quorvel-mcp/gateway/request_line.h"

#include <array>
#include <utility>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-replies/method_rows.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp::child {
namespace {

// Keys this route always states itself, never taken from the params.
constexpr std::array<std::string_view, 2> kUnset = {"confirm_stated_cost", "slice_market"};

// Takes a uint64, or an int64 that is not negative; a missing id, -1 or "5" gives none.
std::optional<std::uint64_t> wire_id(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Value::Kind::uint64) return v->as_uint64();
  if (v->kind() == json::Value::Kind::int64 && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
  return std::nullopt;
}

}  // namespace

std::string request_line(std::uint64_t id, std::string_view method, json::Value params) {
  json::Object trust{{"caller", "headless"}};
  if (const replies::MethodRow* row = replies::method_row(method)) {
    for (std::string_view key : row->trust) {
      if (key == kUnset[0] || key == kUnset[1]) trust.set(std::string(key), "unset");
    }
    if (params.is_object()) {
      json::Object& members = params.as_object();
      for (std::string_view key : row->trust) {
        // A key already in trust is not moved, so a caller's slice_market "crypto" stays in params
        // while trust says "unset".
        if (trust.contains(key)) continue;
        json::Object kept;
        for (auto& [name, value] : members) {
          if (name == key && !trust.contains(key)) {
            trust.set(name, std::move(value));
          } else {
            kept.push_back(name, std::move(value));
          }
        }
        // members refers into params, so this assignment is what removes the moved key from the
        // request.
        members = std::move(kept);
      }
    }
  }
  json::Object request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)},
                       {"trust", std::move(trust)}};
  return json::write(sorted(std::move(request)), json::Separators::raw);
}

std::string cancel_line(std::uint64_t id) {
  return json::write(json::Object{{"jsonrpc", "2.0"}, {"method", "$/cancel"}, {"params", json::Object{{"id", id}}}});
}

EngineLine read_engine_line(std::string_view line) {
  auto parsed = json::read(line);
  if (!parsed || !parsed->is_object() || parsed->as_object().empty()) return Skipped{};
  const json::Value& v = *parsed;
  if (const auto* method = v.find("method");
      method && method->is_string() && method->as_string() == replies::kProgressMethod) {
    const auto* params = v.find("params");
    const auto id = params && params->is_object() ? wire_id(params->find("id")) : std::nullopt;
    if (!id) return Skipped{};
    auto notice = replies::ProgressNotice::from_json(*params);
    if (!notice) return Skipped{};
    return Progress{std::move(*notice), *id};
  }
  const auto id = wire_id(v.find("id"));
  if (!id) return Skipped{};
  const auto* result = v.find("result");
  const auto* error = v.find("error");
  // Presence decides, not value: "result":null is a good answer. Both or neither still yields an
  // Answer, so the request with that id gets an error.
  if (result && !error) return Answer{*id, *result};
  if (error && !result) return Answer{*id, std::unexpected(EngineError::from_wire(*error))};
  return Answer{*id, std::unexpected(EngineError::local("engine_error", "the engine sent a malformed reply"))};
}

}  // namespace qv::mcp::child
