#include "quorvel-mcp/tools/dispatch.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "qv-json/fields.h"
#include "quorvel-mcp/delegate/delegation.h"
#include "quorvel-mcp/mcp/untrusted.h"
#include "quorvel-mcp/tools/status.h"

namespace qv::mcp::tools {
namespace {

// Catalogue tools whose flows this build does not carry yet.
constexpr std::array<std::string_view, 10> kNotYetBuilt = {
    "lab_open_project", "lab_check_data", "lab_scan",           "lab_backtest", "lab_validate",
    "lab_register_idea", "lab_confirm",   "lab_confirm_result", "lab_show",     "lab_export",
};

ToolError invalid_params(std::string description) {
  ToolError e = ToolError::make("invalid_params", "The arguments do not match the tool's schema.",
                                "Send only the fields the schema lists.");
  e.untrusted_text = text::untrusted_up_to(description, 2048);
  return e;
}

// The argument record of a tool without arguments: only an empty object (or
// none) reads.
std::expected<void, ToolError> no_args(const std::optional<json::Value>& arguments) {
  if (!arguments || arguments->is_null()) return {};
  if (!arguments->is_object()) return std::unexpected(invalid_params(json::invalid_type(*arguments, "struct NoArgs")));
  if (arguments->as_object().empty()) return {};
  return std::unexpected(
      invalid_params(fmt::format("unknown field `{}`, there are no fields", arguments->as_object()[0].first)));
}

}  // namespace

json::Value ok(json::Value result, std::optional<json::Value> trial, json::Value next) {
  json::Object reply{{"next", std::move(next)}, {"ok", true}, {"result", std::move(result)}};
  if (trial) reply.set("trial", std::move(*trial));
  return reply;
}

std::expected<json::Value, ToolError> call(Lab& lab, const Call& call, std::string_view name,
                                           const std::optional<json::Value>& arguments) {
  if (name == "lab_status") {
    if (auto read = no_args(arguments); !read) return std::unexpected(std::move(read.error()));
    return status(lab, call);
  }
  if (delegate::is_delegation_tool(name)) {
    return delegate::call(lab, name, arguments.value_or(json::Value(json::Object{})), call.cancel);
  }
  for (std::string_view tool : kNotYetBuilt) {
    if (tool == name) {
      return std::unexpected(ToolError::make("not_available", "This tool does not work in this build of Quorvel yet.",
                                             "Use lab_status; the other lab tools come with a later build."));
    }
  }
  return std::unexpected(
      ToolError::make("unknown_tool", "There is no tool by that name.", "Call tools/list for the Quorvel tools."));
}

}  // namespace qv::mcp::tools
