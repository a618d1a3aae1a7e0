/*
 * Describes and runs the two tools through which an agent adds to the spool: one completes a saved
 * failure report, the other files a flag made of fixed words. entries builds the schemas, and call
 * routes a name to report_failure or feedback. Both read their arguments with json::Record, then
 * check the words against the same lists that the schemas show as enums, and answer invalid_params
 * on a mismatch. After that, feedback turns spool trouble into a normal answer, while
 * report_failure gives report_unknown.
 */
#include "quorvel-mcp/reports/report_tools.h"

#include <chrono>
#include <utility>

#include "qv-json/fields.h"
#include "qv-report/words.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/catalogue/catalogue.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/reports/failure_report.h"

namespace qv::mcp::report_tools {
namespace {

constexpr std::string_view kReportFailure = "lab_report_failure";
constexpr std::string_view kFeedback = "lab_feedback";

// The enum comes from the very list that refused_word checks, so a word added there reaches the
// schema and the check together.
json::Value words_of(const report::WordList& list) {
  json::Array out;
  for (std::string_view w : list.words) out.emplace_back(w);
  return out;
}

json::Value choice(const report::WordList& list, std::string_view description) {
  return json::Object{{"description", description}, {"enum", words_of(list)}, {"type", "string"}};
}

// Stands for several cases the agent cannot tell apart: a malformed id, no spool, a failed read or
// replace, and an id this session did not save.
ToolError report_unknown() {
  return ToolError::make("report_unknown", "No failure report has this id.",
                         "Use the report_id from error.report in a failed reply.");
}

// Every reply that is not a ToolError has this shape. "ok" is true even for not_saved and
// limit_reached, so the status is what tells them apart.
json::Value answer(std::string_view status, std::string_view message) {
  return json::Object{{"next", json::Value()},
                      {"ok", true},
                      {"result", json::Object{{"message", message}, {"status", status}}}};
}

// The reader's message for a word outside its list, or nothing.
std::optional<std::string> refused_word(const report::WordList& list, const std::optional<std::string>& word) {
  // An absent word passes: leaving out an optional field is allowed, and required ones were
  // enforced by the read before.
  if (!word) return std::nullopt;
  return list.refuse(*word);
}

// A call without arguments is read as {}, so it fails with the usual message about a missing field
// and needs no case of its own.
json::Value arguments_or_empty(const std::optional<json::Value>& arguments) {
  return arguments ? *arguments : json::Value(json::Object{});
}

std::expected<json::Value, ToolError> report_failure(Lab& lab, const std::optional<json::Value>& arguments) {
  std::string report_id;
  std::optional<std::string> outcome;
  auto read = json::Record("ReportFailureArgs")
                  .required("report_id", report_id)
                  .optional("outcome", outcome)
                  .read(arguments_or_empty(arguments));
  if (!read) return std::unexpected(tools::invalid_params(read.error()));
  if (auto refused = refused_word(report::words::outcome, outcome)) return std::unexpected(tools::invalid_params(*refused));

  // The id's form is judged here and not with the arguments, so an id in upper case gives
  // report_unknown, not invalid_params.
  auto id = report::Hex32::parse(report_id);
  const report::Spool* spool = lab.reports().spool();
  if (!id || !spool) return std::unexpected(report_unknown());
  auto record = spool->read(*id);
  // Two levels of failure: an empty `record` means the read itself failed, while an empty
  // `*record` below means the read worked but found no such report.
  if (!record) return std::unexpected(report_unknown());
  constexpr std::string_view already = "This failure is already reported.";
  if (!*record) {
    // The desktop app takes a report away once it has sent it.
    if (lab.reports().saved_here(*id)) return answer("already_reported", already);
    return std::unexpected(report_unknown());
  }
  // The first call is final. with_agent_call sets agent_called, so a later call with another
  // outcome stops here and changes nothing on disk.
  if ((*record)->report.agent_called) return answer("already_reported", already);
  if (!spool->replace(*id, (*record)->with_agent_call(outcome))) return std::unexpected(report_unknown());
  return answer("saved",
                "Saved on this computer. Quorvel's app sends it only while failure reports are on in the person's "
                "Settings.");
}

std::expected<json::Value, ToolError> feedback(Lab& lab, const Peer* peer,
                                               const std::optional<json::Value>& arguments) {
  std::string kind, concern;
  std::optional<std::string> impact, market;
  auto read = json::Record("FeedbackArgs")
                  .required("kind", kind)
                  .required("tool", concern)
                  .optional("impact", impact)
                  .optional("market", market)
                  .read(arguments_or_empty(arguments));
  if (!read) return std::unexpected(tools::invalid_params(read.error()));
  // The required words are wrapped in optionals so that all four pairs have one type. The order
  // sets which message wins: with both a wrong kind and a wrong tool, the kind is named.
  for (auto [list, word] : {std::pair{&report::words::feedback_kind, std::optional<std::string>(kind)},
                            std::pair{&report::words::concern, std::optional<std::string>(concern)},
                            std::pair{&report::words::impact, impact}, std::pair{&report::words::market, market}}) {
    if (auto refused = refused_word(*list, word)) return std::unexpected(tools::invalid_params(*refused));
  }
  // True when exactly one of the two holds. "idea" with "forex" is refused (true against false),
  // so is "missing_data" without a market (false against true), and "missing_data" with "crypto"
  // passes. An unknown market such as "bonds" was already refused by the loop above.
  if (market.has_value() != (kind == "missing_data")) {
    return std::unexpected(tools::invalid_params("market is required with missing_data and not allowed with any other kind"));
  }
  // This also renews the facts that the panic hook would report.
  const report::RunFacts facts = failure_report::run_facts(peer);
  const std::uint64_t uptime = lab.reports().uptime_s();
  const std::int64_t at = epoch_millis();
  const report::Spool* spool = lab.reports().spool();
  const auto not_saved = [] {
    return answer("not_saved", "Quorvel could not save this flag on this computer. Go on with your task.");
  };
  if (!spool) return not_saved();
  auto added = spool->add_feedback(report::FeedbackArgs{.impact = impact, .kind = kind, .market = market,
                                                        .concern = concern},
                                   facts, uptime, at);
  if (!added) return not_saved();
  // A successful add holds one of several results. Whatever is neither Saved nor AlreadyNoted
  // falls through to the limit answer, so a new alternative would need its own branch here.
  if (std::holds_alternative<report::Saved>(*added)) {
    return answer("saved",
                  "Saved on this computer. Quorvel's app sends it after today ends, and only while failure reports "
                  "and feedback are on in the person's Settings.");
  }
  if (std::holds_alternative<report::AlreadyNoted>(*added)) {
    return answer("already_noted", "Already flagged today for this kind and tool. Quorvel counted it again.");
  }
  return answer("limit_reached", "Quorvel keeps at most 5 flags a day. This one was not saved.");
}

}  // namespace

// The daily limits named in the texts are applied by the spool's add_feedback, not by the schema,
// so the wording has to follow the spool.
json::Array entries() {
  json::Array out;
  out.push_back(tools::tool(
      kReportFailure,
      "Add the outcome to a failure report that Quorvel saved. Pass the report_id from error.report and what you "
      "did next. Quorvel builds the report itself from its own facts: app and system version, the name of the AI "
      "agent, the tool that failed, the error type, where in Quorvel's code it happened, how Quorvel ran the code, "
      "what the AI agent did next, counts and the day. You cannot add text.",
      json::Object{{"outcome", json::Object{{"enum", words_of(report::words::outcome)}, {"type", "string"}}},
                   {"report_id", json::Object{{"pattern", "^[0-9a-f]{32}$"}, {"type", "string"}}}},
      {"report_id"}, false));
  // market is not in the required list, because that list cannot depend on the chosen kind;
  // feedback checks the pairing itself.
  out.push_back(tools::tool(
      kFeedback,
      "Flag a gap in Quorvel that stopped or slowed your task. Pick one kind, the Quorvel tool it concerns, and how "
      "much it got in the way. For missing_data, also pick the market. You cannot add text. Quorvel sends only "
      "these choices with its own facts: app and system version, the name of the AI agent, how Quorvel ran the "
      "code, counts and the day. At most one flag for each kind and tool a day, and 5 a day. Never use it to "
      "describe the person's code, data or results.",
      json::Object{
          {"impact", choice(report::words::impact, "What it did to your task: stopped_task, slowed_task or minor.")},
          {"kind",
           choice(report::words::feedback_kind,
                  "missing_tool: no Quorvel tool does what the task needed. missing_data: the market, symbol or bar "
                  "size is not there. reply_unclear: a reply was hard to read or act on. result_doubtful: a number "
                  "in a result looks wrong. docs_unclear: a tool description or the playbook was unclear or missed a "
                  "step. refusal_doubtful: Quorvel refused something that looked safe and allowed. idea: anything "
                  "else that would make Quorvel more useful.")},
          {"market", choice(report::words::market, "missing_data only: stocks, etfs, futures, options, forex or crypto")},
          {"tool", choice(report::words::concern,
                          "The Quorvel tool it concerns. Use general when it concerns no single tool.")},
      },
      {"kind", "tool"}, false));
  return out;
}

bool is_report_tool(std::string_view name) { return name == kReportFailure || name == kFeedback; }

// Any name other than lab_report_failure goes to feedback, so callers should ask is_report_tool
// first. Only feedback needs the peer, for the facts stored with the flag.
std::expected<json::Value, ToolError> call(Lab& lab, const Peer* peer, std::string_view name,
                                           const std::optional<json::Value>& arguments) {
  if (name == kReportFailure) return report_failure(lab, arguments);
  return feedback(lab, peer, arguments);
}

}  // namespace qv::mcp::report_tools
