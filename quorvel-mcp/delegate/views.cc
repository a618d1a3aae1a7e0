/*
 * Reads the app's answers into typed locals, checks words and ids, and builds new objects from the
 * checked values instead of passing the answer through. Each reader returns a whole result or the
 * one host_unavailable error, which does not say what was wrong. Limits on length and number work
 * differently: what exceeds them is cut or left out, not refused.
 */
#include "quorvel-mcp/delegate/views.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qv-json/fields.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/delegate/args.h"

namespace qv::mcp::bound {
namespace {

constexpr std::array<std::string_view, 5> kStatuses = {"running", "needs_input", "completed", "failed", "cancelled"};
constexpr std::array<std::string_view, 3> kWorkStates = {"working", "asking", "settled"};
constexpr std::array<std::string_view, 2> kProviders = {"claude", "codex"};
constexpr std::array<std::string_view, 5> kChildModes = {"auto", "full-access", "approval-required",
                                                         "auto-accept-edits", "full-access-unsandboxed"};
constexpr std::size_t kMaxProviders = 8;
constexpr std::size_t kMaxModels = 64;
constexpr std::size_t kMaxChildModes = 8;

template <std::size_t N>
bool one_of(const std::string& word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

ToolError host_unavailable() {
  return ToolError::make("host_unavailable", "Quorvel sent a reply this program does not accept.",
                         "Update Quorvel and the agent's Quorvel tools, then try again.");
}

std::expected<json::Value, ToolError> task_json(const json::Value& answer) {
  std::string task_id, child_thread_id, status, work_state;
  std::optional<std::string> request_id, untrusted;
  auto read = json::Record("TaskView")
                  .required("taskId", task_id)
                  .required("childThreadId", child_thread_id)
                  .required("status", status)
                  .required("workState", work_state)
                  .optional("requestId", request_id)
                  .optional("untrusted_text", untrusted)
                  .read(answer);
  // The request id is optional, so it is checked only when present. Any single failure refuses the
  // whole answer.
  if (!read || !one_of(status, kStatuses) || !one_of(work_state, kWorkStates) || !is_id(task_id) ||
      !is_id(child_thread_id) || (request_id && !is_id(*request_id))) {
    return std::unexpected(host_unavailable());
  }
  json::Object task{{"taskId", task_id}, {"childThreadId", child_thread_id}, {"status", status},
                    {"workState", work_state}};
  // An unset member is left out rather than written as null, so a null requestId from the app
  // disappears here.
  if (request_id) task.set("requestId", *request_id);
  if (untrusted) task.set("untrusted_text", text::untrusted_up_to(*untrusted, 16384));
  return task;
}

std::expected<json::Value, ToolError> agents_json(const json::Value& answer) {
  // Held as raw values at first, so that each entry gets its own strict read in the loop.
  std::vector<json::Value> providers;
  std::vector<std::string> child_modes;
  if (!json::Record("AgentsView").required("providers", providers).required("childModes", child_modes).read(answer)) {
    return std::unexpected(host_unavailable());
  }
  json::Array shaped;
  for (const json::Value& entry : providers) {
    std::string provider;
    bool found = false;
    std::vector<std::string> models;
    if (!json::Record("ProviderView")
             .required("provider", provider)
             .required("found", found)
             .required("models", models)
             .read(entry) ||
        !one_of(provider, kProviders)) {
      return std::unexpected(host_unavailable());
    }
    // Skips the entry but stays in the loop, so those past the eighth are still checked: a bad
    // tenth provider refuses the whole answer.
    if (shaped.size() == kMaxProviders) continue;
    json::Array names;
    for (std::size_t i = 0; i < models.size() && i < kMaxModels; ++i) {
      names.push_back(text::untrusted_up_to(models[i], 200));
    }
    shaped.push_back(json::Object{{"provider", provider}, {"found", found}, {"models", std::move(names)}});
  }
  json::Array modes;
  for (const std::string& mode : child_modes) {
    // An unlisted mode is dropped without failing the answer, and only kept modes count toward the
    // cap. From inherit, auto, sideways and full-access, the result is auto and full-access.
    if (modes.size() < kMaxChildModes && one_of(mode, kChildModes)) modes.push_back(mode);
  }
  return json::Object{{"providers", std::move(shaped)}, {"childModes", std::move(modes)}};
}

std::expected<json::Value, ToolError> flag_json(const json::Value& answer, std::string_view flag) {
  bool value = false;
  // The flag names the member to read and also picks the record. A false value is refused like a
  // malformed answer, which is why the result below can state true outright.
  if (!json::Record(flag == "cancelled" ? "CancelView" : "AnswerView").required(flag, value).read(answer) || !value) {
    return std::unexpected(host_unavailable());
  }
  return json::Object{{std::string(flag), true}};
}

}  // namespace qv::mcp::bound
