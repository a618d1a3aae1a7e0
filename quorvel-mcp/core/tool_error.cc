/*
 * Collects the parts of a failure and writes them as the JSON reply, with a hint for the next
 * step.
 */
#include "quorvel-mcp/core/tool_error.h"

#include <utility>

#include "quorvel-mcp/core/sorted.h"
#include "quorvel-mcp/hints/next_hints.h"

namespace qv::mcp {

ToolError ToolError::make(std::string kind, std::string message, std::string fix) {
  ToolError e;
  e.kind = std::move(kind);
  e.message = std::move(message);
  e.fix = std::move(fix);
  return e;
}

// Works on an rvalue, so calls can be chained; setting a name again replaces its earlier value.
ToolError ToolError::with(std::string name, json::Value value) && {
  extra.insert_or_assign(std::move(name), std::move(value));
  return std::move(*this);
}

json::Value ToolError::to_json() const {
  json::Object error;
  error.set("fix", fix);
  error.set("kind", kind);
  error.set("message", message);
  if (untrusted_text) error.set("untrusted_text", *untrusted_text);
  // Set last, so an extra member replaces a standard one of the same name.
  for (const auto& [name, value] : extra) error.set(name, value);
  // The kind field decides the default hint, even if an extra member replaced the kind shown.
  json::Value hint = next ? *next : next::default_for(kind).value_or(json::Value());
  return sorted(json::Object{{"error", std::move(error)}, {"next", std::move(hint)}, {"ok", false}});
}

}  // namespace qv::mcp
