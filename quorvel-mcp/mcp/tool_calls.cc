#include "quorvel-mcp/mcp/tool_calls.h"

#include <thread>
#include <utility>

#include "qv-json/writer.h"
#include "qv-sys/utf8.h"
#include "quorvel-mcp/delegate/delegation.h"
#include "quorvel-mcp/mcp/fit.h"
#include "quorvel-mcp/mcp/peer.h"
#include "quorvel-mcp/mcp/untrusted.h"
#include "quorvel-mcp/tools/catalogue.h"
#include "quorvel-mcp/tools/dispatch.h"

namespace qv::mcp {
namespace {

json::Value tool_result(json::Value reply, bool is_error) {
  reply = text::fit(std::move(reply));
  return json::Object{
      {"content", json::Array{json::Object{{"text", json::write(reply)}, {"type", "text"}}}},
      {"isError", is_error},
      {"structuredContent", std::move(reply)},
  };
}

// The first n characters of a text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < n; ++taken) i += sys::utf8_sequence(text, i).length;
  return text.substr(0, i);
}

}  // namespace

json::Value list_tools(Lab& lab) {
  json::Array tools = tools::base();
  for (auto& entry : delegate::listed(lab)) tools.push_back(std::move(entry));
  return json::Object{{"tools", std::move(tools)}};
}

void forward_progress(Peer& peer, const json::Value& token, ProgressChannel& channel) {
  int count = 0;
  while (auto item = channel.pop()) {
    if (++count > kMaxProgressNotes) continue;
    const std::string message = text::untrusted_up_to(first_chars(item->message, kProgressMessageChars), 2048);
    if (!peer.notify("notifications/progress",
                     json::Object{{"message", message}, {"progress", count}, {"progressToken", token}})) {
      return;
    }
  }
}

json::Value call_tool(Lab& lab, Call call, std::string_view name, const std::optional<json::Value>& arguments,
                      const std::optional<json::Value>& progress_token) {
  std::thread forwarder;
  if (progress_token) {
    call.progress = std::make_shared<ProgressChannel>();
    forwarder = std::thread([peer = call.peer, token = *progress_token, channel = call.progress] {
      forward_progress(*peer, token, *channel);
    });
  }
  auto outcome = tools::call(lab, call, name, arguments);
  json::Value result;
  if (outcome) {
    result = tool_result(std::move(*outcome), false);
  } else {
    result = tool_result(outcome.error().to_json(), true);
  }
  // The forwarder sends what is still queued before the answer goes out.
  if (call.progress) call.progress->close();
  if (forwarder.joinable()) forwarder.join();
  return result;
}

}  // namespace qv::mcp
