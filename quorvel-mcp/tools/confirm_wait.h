// lab_confirm and lab_confirm_result: the idea's one shot spent at most once,
// then waited for with long polls of confirm.result until it is graded or
// stalled, the wait's deadline passes, or a newer wait for the idea takes over.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv-json/value.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/core/tool_error.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/views/run_ref.h"

namespace qv::mcp::tools::confirm_wait {

enum class State { graded, stalled, running };

struct Shot {
  State state = State::running;
  json::Value reply;
};

Shot shot_state(json::Value reply);

// The wait length in seconds: 270 with the app's bridge, else 1900, unless
// the environment's text is a whole number from 30 to 1900.
std::uint64_t wait_length(bool bridged, const char* env);

json::Value result_params(std::string_view idea, std::uint64_t wait_s, const std::string& root);

// The run reference of a shot's reply, with its code digest or null.
RunRef shot_run(const json::Value& reply);

// The agent's reply for a shot in any state; a graded answer whose grade,
// numbers, code digest or family bar cannot be read is the engine's error.
std::expected<json::Value, ToolError> shot_reply(const Shot& shot);

std::expected<json::Value, ToolError> confirm(Lab& lab, const std::string& idea, const std::string& run,
                                              const Call& call);
std::expected<json::Value, ToolError> confirm_result(Lab& lab, const std::string& idea, const Call& call);

}  // namespace qv::mcp::tools::confirm_wait
