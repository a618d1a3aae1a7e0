/*
 * Turns a tool name and its arguments into one bridge request, waits for the app's answer, and
 * shapes it into the reply or the tool error. Delegation::call keeps a fixed order: the session's
 * grant first, then the name and arguments, then the send through an AgentLink. ClientLink sorts
 * client failures into a lost link and an ordinary refusal, and a lost link unbinds the shared
 * session, so later calls stop at the first check. The free call builds a Delegation for a single
 * call, and listed decides whether the tool list shows the tools at all.
 */
#include "quorvel-mcp/delegate/delegation.h"

#include <chrono>
#include <future>
#include <thread>

#include "qv-sys/oneshot.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/delegate/app_errors.h"
#include "quorvel-mcp/delegate/args.h"
#include "quorvel-mcp/delegate/catalogue.h"
#include "quorvel-mcp/delegate/views.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::delegate {
namespace {

constexpr auto kListingWait = std::chrono::seconds(3);

// The flag picks the remedy: open the app, or start the agent from inside it. Callers pass a fresh
// check, so the words fit the moment of failure.
ToolError closed_or_no_session(bool app_open) {
  if (!app_open) {
    return ToolError::make("app_closed", "Quorvel is closed. Delegation needs the open app, because the app runs the "
                                         "child agents.",
                           "Open Quorvel, then start the agent from its agent view.");
  }
  return ToolError::make("no_session",
                         "Delegation works only in an agent session that Quorvel started. This connection has no "
                         "session.",
                         "Start the agent from Quorvel's agent view. An agent in a terminal has no delegation tools.");
}

json::Value reply(json::Value result) { return json::Object{{"ok", true}, {"result", std::move(result)}}; }

// The app is open when its bridge is found where the client looks for it.
std::function<bool()> app_open_for(const std::shared_ptr<bridge_client::Client>& client) {
  return [client] {
    return bridge_client::discover(client->env()).state != bridge_client::Discovery::State::nothing;
  };
}

struct Request {
  std::string_view method;
  json::Value params;
  // Selects the reader in shaped; the last two are also the member name that flag_json looks for.
  // Both views point at string literals, so they outlive the request.
  std::string_view answer;  // "task", "agents", "cancelled" or "answered"
};

std::expected<Request, ToolError> request_of(std::string_view name, const json::Value& arguments) {
  if (name == "lab_agents") {
    if (auto r = bound::read_no_args(arguments); !r) return std::unexpected(std::move(r.error()));
    return Request{"agent.list", json::Object{}, "agents"};
  }
  if (name == "delegate_task") {
    auto args = bound::DelegateArgs::read(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    // Both read and check run before a Request exists, so arguments that fail either one never
    // reach the app.
    if (auto c = args->check(); !c) return std::unexpected(std::move(c.error()));
    return Request{"agent.delegate", args->params(), "task"};
  }
  if (name == "task_status" || name == "task_cancel") {
    auto args = bound::TaskArgs::read(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (auto c = args->check(); !c) return std::unexpected(std::move(c.error()));
    // Both tools take the same arguments, but a status answer is a whole task while a cancel
    // answer is a single flag.
    if (name == "task_status") return Request{"agent.taskStatus", args->params(), "task"};
    return Request{"agent.taskCancel", args->params(), "cancelled"};
  }
  if (name == "task_answer") {
    auto args = bound::AnswerArgs::read(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (auto c = args->check(); !c) return std::unexpected(std::move(c.error()));
    return Request{"agent.taskAnswer", args->params(), "answered"};
  }
  return std::unexpected(ToolError::make("unknown_tool", "There is no tool by that name.", "Call tools/list."));
}

std::expected<json::Value, ToolError> shaped(std::string_view answer_kind, const json::Value& answer) {
  std::expected<json::Value, ToolError> result;
  if (answer_kind == "task") {
    result = bound::task_json(answer);
  } else if (answer_kind == "agents") {
    result = bound::agents_json(answer);
  } else {
    result = bound::flag_json(answer, answer_kind);
  }
  if (!result) return std::unexpected(std::move(result.error()));
  return reply(std::move(*result));
}

}  // namespace

// Must name the same tools as request_of: a name accepted here but not there ends as unknown_tool.
bool is_delegation_tool(std::string_view name) {
  return name == "lab_agents" || name == "delegate_task" || name == "task_status" || name == "task_cancel" ||
         name == "task_answer";
}

std::expected<json::Value, LinkError> ClientLink::call(std::string_view method, json::Value params,
                                                       const sys::CancelToken* cancel) {
  auto outcome = client_->call(method, std::move(params), cancel, nullptr);
  if (outcome) return std::move(*outcome);
  const auto& e = outcome.error();
  // A time-out is reported as engine_stopped too, so it counts as a lost link.
  if (e.kind == "app_closed" || e.kind == "bridge_unreachable" || e.kind == "engine_stopped") {
    return std::unexpected(LinkError{true, {}, {}});
  }
  return std::unexpected(LinkError{false, e.kind, e.message});
}

std::expected<json::Value, ToolError> Delegation::call(std::string_view name, const json::Value& arguments,
                                                       const sys::CancelToken& cancel) {
  // Comes before the name lookup, so without a grant even an unknown tool name gets app_closed or
  // no_session.
  if (!session_->delegation_allowed()) return std::unexpected(closed_or_no_session(app_open_()));
  auto request = request_of(name, arguments);
  if (!request) return std::unexpected(std::move(request.error()));

  // The request runs on a thread of its own so that a cancelled call stops
  // waiting at once; the bridge client, watching the same token, sends the
  // app a $/cancel for it. The task itself is never cancelled here.
  using LinkOutcome = std::expected<json::Value, LinkError>;
  sys::Oneshot<LinkOutcome> slot;
  // The thread may outlive this call and the Delegation, so it owns copies of the link, the slot,
  // the token and the method name. The link gets the address of the thread's own token copy, not
  // of the caller's.
  std::thread([link = link_, slot, method = std::string(request->method), params = std::move(request->params),
               cancel]() mutable { slot.set(link->call(method, std::move(params), &cancel)); })
      .detach();
  // Comes back empty when the cancel wins. Otherwise it holds the link's answer or failure, hence
  // the two levels of unwrapping below.
  auto outcome = slot.wait(cancel);
  // A link that saw the cancel first may already have answered for it.
  if (!outcome || cancel.cancelled()) return std::unexpected(bound::rpc_error("cancelled", ""));
  if (!*outcome) {
    if (outcome->error().lost) {
      session_->connection_lost();
      return std::unexpected(closed_or_no_session(app_open_()));
    }
    return std::unexpected(bound::rpc_error(outcome->error().kind, outcome->error().message));
  }
  return shaped(request->answer, **outcome);
}

std::expected<json::Value, ToolError> call(Lab& lab, std::string_view name, const json::Value& arguments,
                                           const sys::CancelToken& cancel) {
  auto client = lab.bridge_client();
  if (!client) return std::unexpected(closed_or_no_session(bridge::app_open()));
  Delegation delegation(lab.session(), std::make_shared<ClientLink>(client), app_open_for(client));
  return delegation.call(name, arguments, cancel);
}

json::Array listed(Lab& lab) {
  auto client = lab.bridge_client();
  if (lab.session()->unbound() || !client) return {};
  // Shared with the thread, which may still be waiting when this function gives up. A future taken
  // from a promise does not block in its destructor, as one from std::async would.
  auto answer = std::make_shared<std::promise<bool>>();
  auto granted = answer->get_future();
  std::thread([client, answer] { answer->set_value(client->delegation_listed()); }).detach();
  // get runs only once the future is ready, so it cannot wait past the limit. A time-out and a
  // refusal both give an empty list.
  if (granted.wait_for(kListingWait) != std::future_status::ready || !granted.get()) return {};
  return bound::tools();
}

}  // namespace qv::mcp::delegate
