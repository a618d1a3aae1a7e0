/*
 * Turns failed tool calls and the end of the process into reports in the on-disk spool.
 * on_tool_error gathers session facts through run_facts, sorts the error with group_of, writes the
 * report under the spool's lock and returns an offer for some kinds only. run_facts also keeps a
 * copy of the facts, which on_panic reads when std::terminate fires, so it must have run before
 * then for the report to carry the session's own facts. watch_mirror works apart from this, on a
 * thread of its own.
 */
#include "quorvel-mcp/reports/failure_report.h"

#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "qv-report/panic_site.h"
#include "qv-report/words.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/core/peer.h"
#include "quorvel-mcp/gateway/lab.h"

namespace qv::mcp::failure_report {
namespace {

constexpr auto kWatchTick = std::chrono::seconds(30);

constexpr std::string_view kWhy =
    "Quorvel may have caused this. Quorvel saved a failure report on this computer. Follow error.fix first. Then "
    "call lab_report_failure once with this id and the outcome. The report holds Quorvel's own facts only: app and "
    "system version, the name of the AI agent, the tool that failed, the error type, where in Quorvel's code it "
    "happened, how Quorvel ran the code, what the AI agent did next, counts and the day.";

// Kinds offered to the agent; every other reported kind is only saved.
constexpr std::array<std::string_view, 9> kOffered = {
    "engine_stopped",    "engine_exited",      "engine_unavailable", "engine_error",     "journal_error",
    "trial_count_unverified", "python_unavailable", "bridge_unreachable", "method_not_found",
};
// Kinds that are saved without an offer; a kind outside the report's word
// list is saved as "other" and not offered either.
constexpr std::array<std::string_view, 6> kSavedOnly = {
    "internal", "invalid_request", "parse_error", "host_unavailable", "confirm_unavailable", "method_not_allowed",
};

enum class Group { none, saved, offered };

// The busy-journal test has to come first, because trial_count_unverified also stands in kOffered
// and would match there. A word in neither list, such as sandbox_unavailable, ends as none.
Group group_of(const report::Kind& kind) {
  if (kind.word == "trial_count_unverified" && kind.journal_busy) return Group::none;
  for (std::string_view k : kOffered) {
    if (k == kind.word) return Group::offered;
  }
  for (std::string_view k : kSavedOnly) {
    if (k == kind.word) return Group::saved;
  }
  return kind.word == "other" ? Group::saved : Group::none;
}

// The last run facts, for the panic hook, which only tries the lock.
std::mutex last_facts_mu;
std::optional<report::RunFacts> last_facts;

std::chrono::steady_clock::time_point hook_installed;
std::terminate_handler previous_hook = nullptr;

report::RunFacts panic_facts() {
  // Trying the lock keeps termination from waiting on a thread that holds it. If it is held, or
  // run_facts has not run yet, the fallback below is used, with sandbox "unknown" instead of
  // "off".
  std::unique_lock lock(last_facts_mu, std::try_to_lock);
  if (lock.owns_lock() && last_facts) return *last_facts;
  return {.sandbox = "unknown", .headless = true, .client = "other"};
}

void on_panic() {
  // std::terminate can run with no exception in flight, for instance when a joinable std::thread
  // is destroyed; current_exception is then null.
  const report::PanicSite site = std::current_exception()
                                     ? report::describe_panic(std::current_exception())
                                     : report::PanicSite{"terminate called", std::nullopt, std::nullopt};
  const report::RunFacts facts = panic_facts();
  const std::optional<std::string_view> file = site.file ? report::panic_table_file(*site.file) : std::nullopt;
  report::ReportTemplate t;
  t.panic_file = std::string(file.value_or("other"));
  if (file && site.line && *site.line >= 1 && *site.line <= 99999) t.panic_line = site.line;
  t.headless = facts.headless;
  t.sandbox = facts.sandbox;
  t.client = facts.client;
  t.uptime = report::uptime_of(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - hook_installed).count()));
  t.source = "mcp_panic";
  if (auto spool = report::Spool::for_current_user()) {
    // If .counts.lock is taken, the report is given up so that the process can still end.
    if (auto lock = spool->reports().try_lock(".counts.lock"); lock && *lock) (void)spool->add_locked(t, epoch_millis());
  }
  if (previous_hook) previous_hook();
  // A terminate handler must not return, so this covers a previous hook that is absent or comes
  // back.
  std::abort();
}

}  // namespace

// Call it once per process: a second call would store on_panic as its own previous_hook.
void install_panic_hook() {
  hook_installed = std::chrono::steady_clock::now();
  previous_hook = std::set_terminate(on_panic);
}

report::RunFacts run_facts(const Peer* peer) {
  report::RunFacts facts{.sandbox = "off", .headless = !bridge::app_open(), .client = "other"};
  if (peer) {
    const ClientInfo client = peer->client();
    if (client.known) facts.client = std::string(report::client_from_name(client.name));
  }
  std::lock_guard lock(last_facts_mu);
  last_facts = facts;
  return facts;
}

json::Value offer(const report::Hex32& id) {
  return json::Object{{"id", id.to_hex()}, {"tool", "lab_report_failure"}, {"why", kWhy}};
}

std::optional<json::Value> on_tool_error(Lab& lab, const Peer* peer, std::string_view tool, const ToolError& error) {
  // Runs before the early returns, so even an error that is not saved refreshes the facts kept for
  // on_panic.
  const report::RunFacts facts = run_facts(peer);
  if (tool == "lab_report_failure" || tool == "lab_feedback") return std::nullopt;
  const std::string_view tool_word = report::words::tool.contains(tool) ? tool : std::string_view("other");
  // Kind::parse needs the extras as one JSON object, since they can change the outcome: journal
  // "busy" turns trial_count_unverified from offered to none.
  json::Object extra;
  for (const auto& [name, value] : error.extra) extra.set(name, value);
  const json::Value data(std::move(extra));
  const report::Kind kind = report::Kind::parse(error.kind, &data);
  const Group group = group_of(kind);
  if (group == Group::none) return std::nullopt;
  const report::Spool* spool = lab.reports().spool();
  if (!spool) return std::nullopt;

  report::ReportTemplate t;
  if (auto it = error.extra.find("code"); it != error.extra.end() && it->second.kind() == json::Value::Kind::int64) {
    t.code = report::rpc_code_of(it->second.as_int64());
  }
  t.headless = facts.headless;
  t.sandbox = facts.sandbox;
  t.client = facts.client;
  t.uptime = report::uptime_of(lab.reports().uptime_s());
  t.session_calls = std::string(report::session_calls_of(lab.reports().calls()));
  t.source = "tool_error";
  t.tool = std::string(tool_word);
  t.kind = std::string(kind.word);

  std::optional<report::Hex32> id;
  {
    // add_locked relies on this lock being held; the inner scope ends it before the steps that do
    // not need it.
    auto lock = spool->reports().lock(".counts.lock");
    if (!lock) return std::nullopt;
    auto added = spool->add_locked(t, epoch_millis());
    // A successful add can still hold no id, which the tests see for the fourth report of one tool
    // and kind in a day.
    if (!added || !std::holds_alternative<report::Hex32>(*added)) return std::nullopt;
    id = std::get<report::Hex32>(*added);
  }
  lab.reports().remember(*id);
  // Consent is checked after saving, so it decides the offer and not whether the report exists.
  if (group != Group::offered || !spool->mirror()) return std::nullopt;
  return offer(*id);
}

// The detached thread can outlive the caller, so it holds its own shared_ptr copies. A 30 s tick
// is slept in 150 steps of 200 ms, so a set `closed` is noticed within about one step.
void watch_mirror(std::shared_ptr<Lab> lab, std::shared_ptr<Peer> peer, std::shared_ptr<std::atomic<bool>> closed) {
  std::thread([lab, peer, closed] {
    while (!closed->load()) {
      lab->reports().refresh_consent(peer);
      for (auto waited = std::chrono::milliseconds(0); waited < kWatchTick && !closed->load();
           waited += std::chrono::milliseconds(200)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
  }).detach();
}

}  // namespace qv::mcp::failure_report
