// The tool server's failure reports: which tool errors are saved in the
// report spool and which are offered to the agent (only while the person has
// turned reports on), the facts recorded about the session, the panic hook,
// and the watch that turns the two report tools on and off with the consent
// marker. Nothing here ever fails a tool call: a report that cannot be saved
// leaves the reply as it was.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "qv-report/spool.h"
#include "quorvel-mcp/core/tool_error.h"

namespace qv::mcp {

class Lab;
class Peer;

namespace failure_report {

// Every panic of the process leaves a report (never offered), then the
// previous hook runs.
void install_panic_hook();

// headless, sandbox "off" and the client's word; kept for the panic hook.
report::RunFacts run_facts(const Peer* peer);

// {"id", "tool": "lab_report_failure", "why"}.
json::Value offer(const report::Hex32& id);

// Saves a report of tool `tool`'s error when its kind calls for one; the
// offer to put under error.report when it is also offered.
std::optional<json::Value> on_tool_error(Lab& lab, const Peer* peer, std::string_view tool, const ToolError& error);

// Checks the consent marker now and every 30 seconds until `closed`.
void watch_mirror(std::shared_ptr<Lab> lab, std::shared_ptr<Peer> peer, std::shared_ptr<std::atomic<bool>> closed);

}  // namespace failure_report
}  // namespace qv::mcp
