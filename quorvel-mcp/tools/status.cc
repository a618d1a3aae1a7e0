/*
 * Builds the status reply from up to two engine calls: engine.version, then journal.summary when
 * there is a project root. The summary is read in two ways: its counts strictly, so that an
 * unreadable count fails the call, and its other members leniently. status_at starts the view,
 * add_summary extends it, and hint_label reads the finished view back to choose the next step.
 */
#include "quorvel-mcp/tools/status.h"

#include <utility>

#include "qv-replies/trial_counts.h"
#include "qv-sys/utf8.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/errors/engine_error_map.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/hints/next_verdict.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/verdict_view.h"

namespace qv::mcp::tools {
namespace {

using lenient::count_or_null;
using lenient::member;

// A missing or non-text member becomes null, so the reader can tell it from an empty text; a text
// is treated as untrusted and cut at 2048.
json::Value cut_text(const json::Value* v) {
  const auto text = lenient::text(v);
  return text ? json::Value(text::untrusted_up_to(*text, 2048)) : json::Value();
}

// The verdict goes through verdict_text, so a run without one shows "Not validated" rather than
// null, unlike the counts beside it.
json::Value latest_run_view(const json::Value& run) {
  const json::Value* imported = member(run, "imported");
  return json::Object{
      {"imported", imported && imported->is_bool() ? imported->as_bool() : false},
      {"run_id", id_field(run, "run_id")},
      {"run_no", count_or_null(member(run, "run_no"))},
      {"trial_no", count_or_null(member(run, "trial_no"))},
      {"verdict", verdict_text(lenient::text(member(run, "verdict")))},
  };
}

// Adds what the project's journal summary says to the view: its counts as
// read strictly, and the rest read leniently, as the status view asks (a
// member of an unexpected type shows as null or false, never fails the call).
void add_summary(json::Object& view, const json::Value& summary, const replies::JournalSummary& counts) {
  // These four come from the strictly read counts, not from the raw summary, so the view, the hint
  // and the "counted" figure of the reply agree.
  view.set("runs", replies::count_json(counts.runs));
  view.set("trials_counted", replies::count_json(counts.trials_counted));
  view.set("trials_missing", replies::count_json(counts.trials_missing));
  view.set("imported_runs", replies::count_json(counts.imported_runs));
  const json::Value* latest = member(summary, "latest_run");
  view.set("latest_run", latest && latest->is_object() ? latest_run_view(*latest) : json::Value());
  const json::Value* verdict = member(summary, "latest_verdict");
  view.set("latest_verdict", verdict && verdict->is_object() ? verdict_view(*verdict) : json::Value());
  // integrity is set whatever the summary holds, while ideas_integrity and ideas below are left
  // out of the view unless the summary has them as objects.
  const json::Value* integrity = member(summary, "integrity");
  view.set("integrity", json::Object{{"message", cut_text(member(integrity, "message"))},
                                     {"ok", lenient::bool_or_null(member(integrity, "ok"))}});
  if (const json::Value* ideas = member(summary, "ideas_integrity"); ideas && ideas->is_object())
    view.set("ideas_integrity", json::Object{{"message", cut_text(member(ideas, "message"))},
                                             {"ok", lenient::bool_or_null(member(ideas, "ok"))}});
  if (const json::Value* ideas = member(summary, "ideas"); ideas && ideas->is_object()) {
    view.set("ideas", json::Object{{"confirmed", count_or_null(member(ideas, "confirmed"))},
                                   {"not_supported", count_or_null(member(ideas, "not_supported"))},
                                   {"open", count_or_null(member(ideas, "open"))},
                                   {"promising", count_or_null(member(ideas, "promising"))}});
  }
  // One imported run is enough: with 1 imported among 40 runs the note is set. With 0 the member
  // is absent, not false.
  if (counts.imported_runs >= 1) {
    view.set("imported", "Imported, not checked on this machine");
  }
}

// The latest verdict's label for the hint; none when no run was validated
// here.
std::optional<std::string> hint_label(const json::Object& view) {
  // Reads the view and not the engine's summary, so it must run after add_summary. There the label
  // is already one of verdict_view's fixed words and "imported" is already a plain bool.
  const json::Value* verdict = view.find("latest_verdict");
  if (!verdict || !verdict->is_object() || lenient::is_true(member(*verdict, "imported"))) return std::nullopt;
  const auto label = lenient::text(member(*verdict, "label"));
  return std::string(label.value_or("Not validated"));
}

}  // namespace

json::Object summary_params(Lab& lab, const std::string& root) {
  json::Object params{{"root", root}};
  // Without noted data the member is left out altogether rather than sent as null.
  if (auto data = lab.noted_data(root)) params.set("data_fingerprint", *data);
  return params;
}

std::expected<json::Value, ToolError> status_at(Lab& lab, const Call& call, const std::optional<std::string>& root) {
  // Asked first and also without a project, so an engine that fails to answer fails the whole
  // status before anything is built.
  auto version = lab.engine("engine.version", json::Value(), &call);
  if (!version) return std::unexpected(std::move(version.error()));
  // Running slots are derived from the free ones: with 2 slots and 1 available, 1 is running. The
  // root may hold bytes that are not valid UTF-8, so the view gets a repaired and cut copy, while
  // journal.summary below is sent the root unchanged.
  json::Object view{
      {"agent_runs", json::Object{{"limit", kAgentRunSlots}, {"running", kAgentRunSlots - lab.agent_runs().available()}}},
      {"app_open", bridge::app_open()},
      {"engine_version", cut_text(member(*version, "version"))},
      {"mode", "headless"},
      {"project", root ? json::Value(text::untrusted_up_to(sys::lossy_utf8(*root, sys::Replace::maximal_prefix), 2048))
                       : json::Value()},
  };
  // Without a project the reply ends here: it has no journal members and no "counted" figure, and
  // the hint gets zero counts.
  if (!root) return ok(std::move(view), std::nullopt, next::after_status(false, 0, 0, std::nullopt));
  auto summary = lab.engine("journal.summary", summary_params(lab, *root), &call);
  if (!summary) return std::unexpected(std::move(summary.error()));
  // A count the tool server cannot read is the engine's error, never null or 0.
  const auto counts = replies::JournalSummary::from_json(*summary);
  if (!counts) return std::unexpected(server::malformed_reply("journal.summary", counts.error()));
  add_summary(view, *summary, *counts);
  // The label is kept in a named local because the hint takes it as a string_view, which must stay
  // valid during the call below.
  const auto label = hint_label(view);
  json::Value next = next::after_status(true, counts->runs, counts->trials_counted,
                                        label ? std::optional<std::string_view>(*label) : std::nullopt);
  return ok(std::move(view), json::Object{{"counted", replies::count_json(counts->trials_counted)}}, std::move(next));
}

// The session's project; a failed lookup gives the status without one.
std::expected<json::Value, ToolError> status(Lab& lab, const Call& call) {
  // The lookup runs only when the session has no current project. Its error is dropped here,
  // whereas validate returns it to the caller.
  std::optional<std::string> root = lab.current();
  if (!root) {
    if (auto found = lab.project(call)) root = std::move(*found);
  }
  return status_at(lab, call, root);
}

}  // namespace qv::mcp::tools
