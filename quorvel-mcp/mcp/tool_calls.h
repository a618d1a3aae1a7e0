// The tool side of the protocol server: the tool list the session offers and
// one tool call turned into a tool result of the fixed shape (one text item
// and structuredContent holding the capped reply, isError for a failure). A
// tool failure is never a JSON-RPC error.
#pragma once

#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/call.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp {

inline constexpr int kMaxProgressNotes = 1000;
inline constexpr std::size_t kProgressMessageChars = 200;
// The client's key for the lock hint in a failed run's `_meta`: a
// vendor prefix in domain style, a slash and "lock".
inline constexpr std::string_view kLockKey = "app.quorvel/lock";

// The lab tools, then the five delegation tools while the session may
// delegate, then the two report tools while reports are on.
json::Value list_tools(Lab& lab, const Call& call);

// While the desktop app is open, a run the reply's `result` calls headless
// (`by`, and `mode` for lab_status) is the agent's when the session is
// bound, else someone's outside Quorvel; with the app closed nothing changes.
void relabel(json::Value& reply, std::string_view tool, bool app_open, bool bound);

// The value of the lock hint a failed lab_backtest or lab_validate carries
// when the sandbox was missing, else none.
std::optional<std::string_view> lock_hint(std::string_view tool, const ToolError& error);

// progress_token: the request's _meta.progressToken, when it has one.
json::Value call_tool(Lab& lab, Call call, std::string_view name, const std::optional<json::Value>& arguments,
                      const std::optional<json::Value>& progress_token);

// Sends the channel's items as notifications/progress, at most 1000, until
// the channel closes or a send fails: progress on the call's ProgressScale,
// with its total once a request counted its work.
void forward_progress(Peer& peer, const json::Value& token, ProgressChannel& channel);

}  // namespace qv::mcp
