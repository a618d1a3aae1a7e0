// The argument records of the lab tools and their strict readers. A reader
// checks member names, JSON types and required members only (visiting the
// members in byte order of their names, so the first fault in that order is
// the one reported); lengths, patterns and ranges are the tools' to check.
// A fault is one invalid_params ToolError with the reader's description as
// untrusted text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp::tools {

struct NoArgs {};

struct OpenArgs {
  std::string path;
  std::optional<std::string> data_path;
};

struct DataArgs {
  std::string data_path;
};

struct ScanArgs {
  std::string file;
};

struct CostArgs {
  std::optional<double> commission_bps;
  std::optional<double> slippage_bps;
  std::optional<double> borrow_bps;
};

struct BacktestArgs {
  std::string file;
  std::string entry;
  std::string data_path;
  std::optional<json::Object> params;  // taken whole; the backtest judges it
  std::optional<json::Object> grid;
  std::optional<CostArgs> costs;
  std::optional<std::string> note;
  std::optional<std::string> idea;
  bool validate = false;
};

struct RunArgs {
  std::string run;
};

struct RegisterArgs {
  std::string data_path;
  std::string title;
  std::string reason;
};

struct ConfirmArgs {
  std::string idea;
  std::string run;
};

struct ConfirmResultArgs {
  std::string idea;
};

enum class View { home, results, validate, journal };
std::string_view view_name(View view);

struct ShowArgs {
  View view = View::home;
  std::optional<std::string> run;
};

struct ExportArgs {
  std::string run;
  std::string language;
};

// The one refusal of arguments that do not fit a tool's schema, with the
// reader's description as untrusted text.
ToolError invalid_params(std::string_view description);

// No arguments read exactly like an empty object.
template <typename Args>
std::expected<Args, ToolError> parse(const std::optional<json::Value>& arguments);

// The member's text when it is a 32-digit lowercase hex id, else null.
json::Value id_field(const json::Value& value, std::string_view name);
// The member's text when it is at most 40 bytes of digits and " +-.:TZ",
// else null.
json::Value date_field(const json::Value& value, std::string_view name);

}  // namespace qv::mcp::tools
