// ToolError — every failure the agent sees: kind, message and fix in the
// user's terms, text from outside only in `untrusted_text`, extra members and
// the next-step hint. Its JSON form is {ok: false, error, next}.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "qv-json/value.h"

namespace qv::mcp {

// Facts taken from an engine error's data for the replies built after it;
// never part of the JSON form.
struct EngineNotes {
  bool bars_known = false;  // step_bars and hold_bars were both positive
  std::uint64_t step_bars = 0;
  std::uint64_t hold_bars = 0;
  std::optional<json::Value> off_grid_assets;
  bool sandbox_hint = false;
  bool other_data = false;  // data_changed: the idea was registered on another file
};

struct ToolError {
  std::string kind;
  std::string message;
  std::string fix;
  std::optional<std::string> untrusted_text;
  std::map<std::string, json::Value> extra;  // a standard member's name replaces it
  std::optional<json::Value> next;           // absent: the kind's default hint
  EngineNotes notes;

  static ToolError make(std::string kind, std::string message, std::string fix);
  // The same error with one extra member set.
  ToolError with(std::string name, json::Value value) &&;
  json::Value to_json() const;
};

}  // namespace qv::mcp
