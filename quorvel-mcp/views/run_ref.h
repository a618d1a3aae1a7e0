// RunRef — how every view names a run: its id, its parameter set (or why it
// is not shown) and, when the caller knows it, its code's SHA-256.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "qv-json/value.h"

namespace qv::mcp::tools {

struct RunRef {
  // The plain parameter set, or the reason it is missing: "unknown",
  // "too_large" or "not_plain".
  std::variant<json::Object, std::string_view> params = std::string_view("unknown");
  json::Value run_id;                       // 32-digit id or null
  std::optional<json::Value> code_sha256;   // unset after of_reply

  // From a run as the engine or a view describes it; never fails.
  static RunRef of_reply(const json::Value& run);

  // base's members, then run_id, params (or params null and params_note) and
  // code_sha256 when set, then extra's members over them.
  json::Object between(json::Value base, json::Value extra) const;
};

}  // namespace qv::mcp::tools
