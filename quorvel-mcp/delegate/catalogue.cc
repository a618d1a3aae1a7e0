/*
 * Builds the list of delegation tools that tells an agent what it may call and with which
 * arguments. Small helpers make the schema of an id, and tools() puts the member schemas together
 * and hands them to the shared tool builder. The schemas only describe the arguments; the argument
 * records enforce them in code of their own, so a limit or word changed here must be changed there
 * too.
 */
#include "quorvel-mcp/delegate/catalogue.h"

#include <string_view>

#include "quorvel-mcp/catalogue/catalogue.h"

namespace qv::mcp::bound {
namespace {

// The pattern states the same rule as is_id in this namespace: 1 to 64 ASCII letters, digits,
// hyphens or underscores.
json::Value id_schema(std::string_view description) {
  return json::Object{{"type", "string"}, {"pattern", "^[A-Za-z0-9_-]{1,64}$"}, {"description", description}};
}

json::Value task_id() { return id_schema("From delegate_task."); }

}  // namespace

json::Array tools() {
  // Some calls that fit these schemas still fail in DelegateArgs::check. In JSON Schema maxLength
  // counts characters, while the task limit is in bytes: 10000 two-byte characters fit here but
  // make 20000 bytes there. An empty title, a model name with a space, and timeoutMs without mode
  // wait also pass here and are refused there.
  json::Object delegate_members{
      {"task", json::Object{{"type", "string"},
                            {"minLength", 1},
                            {"maxLength", 16384},
                            {"description", "The whole task, in plain text (16 KB at most)."}}},
      {"target", json::Object{{"type", "object"},
                              {"properties",
                               json::Object{{"provider", json::Object{{"type", "string"},
                                                                      {"enum", json::Array{"claude", "codex"}}}},
                                            {"model", json::Object{{"type", "string"}, {"maxLength", 64}}}}},
                              {"required", json::Array{"provider"}},
                              {"additionalProperties", false}}},
      {"title", json::Object{{"type", "string"}, {"maxLength", 80}, {"description", "A short plain-text title."}}},
      {"mode", json::Object{{"type", "string"},
                            {"enum", json::Array{"async", "wait"}},
                            {"description",
                             "async (default) returns at once; wait holds the call until the child ends or asks."}}},
      {"timeoutMs", json::Object{{"type", "integer"},
                                 {"minimum", 1},
                                 {"maximum", 3600000},
                                 {"description", "With mode wait only. A timeout does not cancel the child."}}},
      {"runtimeMode", json::Object{{"type", "string"},
                                   {"enum", json::Array{"inherit", "approval-required", "auto-accept-edits", "auto",
                                                        "full-access", "full-access-unsandboxed"}},
                                   {"description", "Never wider than this thread's own mode."}}},
      {"clientRequestId", id_schema("A key that makes a repeated call return the same task.")},
  };
  // The list in braces names the required arguments; for delegate_task that is the task alone, so
  // its other members may be left out. The last argument marks a tool as read-only, which shows as
  // readOnlyHint in its annotations. Tests pick tools by position, so a new tool belongs at the
  // end unless they change as well.
  return json::Array{
      tools::tool("lab_agents",
                  "The providers Quorvel can start for a delegated task, their models, and the modes a child may have.",
                  json::Object{}, {}, true),
      tools::tool("delegate_task",
                  "Hand a task to another agent thread. The child gets only this task text, never this thread's "
                  "history. Its answer comes back in untrusted_text. No secrets in `task`.",
                  std::move(delegate_members), {"task"}, false),
      tools::tool("task_status", "The state of a delegated task. Reading a final summary marks it delivered.",
                  json::Object{{"taskId", task_id()}}, {"taskId"}, true),
      tools::tool("task_cancel", "Cancel a delegated task and end its thread.", json::Object{{"taskId", task_id()}},
                  {"taskId"}, false),
      tools::tool("task_answer",
                  "Answer a child's text question (status needs_input). It cannot approve a command or a file change; "
                  "the user does that.",
                  json::Object{{"taskId", task_id()},
                               {"requestId", id_schema("The requestId that task_status returned with needs_input.")},
                               {"text", json::Object{{"type", "string"}, {"minLength", 1}, {"maxLength", 4096}}}},
                  {"taskId", "requestId", "text"}, false),
  };
}

}  // namespace qv::mcp::bound
