#include "quorvel-mcp/tools/short_path.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qv-json/writer.h"
#include "quorvel-mcp/card/card.h"
#include "quorvel-mcp/core/engine_error.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/errors/engine_error_map.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/tools/validate.h"
#include "quorvel-mcp/views/findings.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/run_ref.h"

namespace qv::mcp::tools::short_path {
namespace {

// The scan reply and the run views are read leniently: a missing or mistyped
// member counts as absent, never a failure. The run views' counts were read
// strictly with backtest.run's reply before the views were made.
using lenient::member;

constexpr std::size_t kWarningsListed = 20;
constexpr std::uint64_t kNoRunNo = std::numeric_limits<std::uint64_t>::max();

bool is_error_finding(const json::Value& finding) {
  return lenient::text(member(finding, "severity")) == "error";
}

struct Candidate {
  std::size_t index;
  std::uint64_t run_no;
  std::optional<double> sharpe;
};

std::optional<double> sharpe_of(const json::Value& view) {
  const json::Value* sharpe = member(member(view, "stats"), "sharpe");
  if (!sharpe || !sharpe->is_number()) return std::nullopt;
  const double v = sharpe->to_double();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Floating-point total order for finite values: -0.0 ranks below 0.0.
bool total_less(double a, double b) {
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

std::uint64_t run_no_of(const json::Value* view) { return lenient::count(member(view, "run_no")).value_or(kNoRunNo); }

}  // namespace

json::Value nested(const ToolError& error) {
  const json::Value reply = error.to_json();
  const json::Value* inner = member(reply, "error");
  return json::Object{{"error", inner ? *inner : json::Value()}};
}

std::optional<ToolError> refuse_blocked(const json::Value& scan, std::string_view file) {
  const json::Value* blocking = member(scan, "blocking");
  if (blocking && blocking->is_bool() && !blocking->as_bool()) return std::nullopt;
  json::Array listed;
  if (const auto* findings = member(scan, "findings"); findings && findings->is_array()) {
    for (const json::Value& f : findings->as_array()) {
      if (f.is_object() && is_error_finding(f)) listed.push_back(f);
    }
  }
  const json::Value* skipped = member(scan, "analysisSkipped");
  std::string_view reason = "findings";
  if (lenient::is_true(member(scan, "syntaxError"))) {
    reason = "syntax_error";
  } else if (skipped && !skipped->is_null() && !(skipped->is_bool() && !skipped->as_bool())) {
    reason = "analysis_skipped";
  }
  const std::uint64_t suppressed = lenient::count(member(scan, "suppressed_errors")).value_or(0);
  if (reason == "findings" && listed.empty() && suppressed == 0) reason = "not_checked";
  const std::size_t n = listed.size();
  json::Object data{{"kind", "sentinel_blocked"}, {"reason", reason}, {"findings", std::move(listed)}};
  if (const auto* at = member(scan, "syntaxErrorAt"); reason == "syntax_error" && at) data.set("syntax_error_at", *at);
  child::EngineError refusal{"sentinel_blocked", fmt::format("Sentinel blocks this run of {}", file), std::move(data),
                             -32030};
  ToolError e = server::engine_error("backtest.run", refusal);
  if (reason == "syntax_error" && !file.ends_with(".py")) {
    // A data file given as the strategy parses as broken Python.
    e.message =
        "The file that file names is not a .py strategy file, so Sentinel read it as Python and found a "
        "syntax error.";
    e.fix = "Pass as file the strategy's .py file, and the price file as data_path.";
  }
  e.next = next::fix_code_run(reason, n, suppressed);
  return e;
}

void add_warnings(json::Object& result, const json::Value& scan) {
  const json::Value* list = member(scan, "findings");
  if (!list || !list->is_array()) return;
  json::Array warnings;
  for (const json::Value& f : list->as_array()) {
    if (!(f.is_object() && is_error_finding(f))) warnings.push_back(f);
  }
  if (warnings.empty()) return;
  const std::size_t total = warnings.size();
  if (warnings.size() > kWarningsListed) warnings.resize(kWarningsListed);
  result.set("sentinel", json::Object{{"findings", tools::findings(warnings)}, {"warning", total}});
}

std::optional<Pick> pick(const json::Array& runs) {
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].is_object() || !lenient::text(member(runs[i], "run_id"))) continue;
    candidates.push_back({i, run_no_of(&runs[i]), sharpe_of(runs[i])});
  }
  if (candidates.empty()) return std::nullopt;
  if (runs.size() == 1) return Pick{candidates.front().index, "only_run"};
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates) {
    if (!c.sharpe) continue;
    if (!best || total_less(*best->sharpe, *c.sharpe) ||
        (*best->sharpe == *c.sharpe && std::signbit(*best->sharpe) == std::signbit(*c.sharpe) &&
         c.run_no <= best->run_no)) {
      best = &c;
    }
  }
  if (best) return Pick{best->index, "highest_sharpe"};
  for (const Candidate& c : candidates) {
    if (!best || c.run_no < best->run_no) best = &c;
  }
  return Pick{best->index, "no_sharpe"};
}

bool all_flat(const json::Array& runs) {
  return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const json::Value& run) {
    const auto* volatility = member(member(run, "stats"), "volatility");
    return volatility && volatility->is_number() && volatility->to_double() == 0;
  });
}

std::vector<std::size_t> rank(const json::Array& runs) {
  std::vector<std::size_t> order;
  const auto picked = pick(runs);
  if (picked) order.push_back(picked->index);
  std::vector<Candidate> rest;
  std::vector<std::size_t> unnamed;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (picked && i == picked->index) continue;
    if (runs[i].is_object() && lenient::text(member(runs[i], "run_id"))) {
      rest.push_back({i, run_no_of(&runs[i]), sharpe_of(runs[i])});
    } else {
      unnamed.push_back(i);
    }
  }
  std::stable_sort(rest.begin(), rest.end(), [](const Candidate& a, const Candidate& b) {
    if (a.sharpe.has_value() != b.sharpe.has_value()) return a.sharpe.has_value();
    if (a.sharpe && *a.sharpe != *b.sharpe) return total_less(*b.sharpe, *a.sharpe);
    return a.run_no < b.run_no;
  });
  for (const Candidate& c : rest) order.push_back(c.index);
  order.insert(order.end(), unnamed.begin(), unnamed.end());
  return order;
}

namespace {

// The reply with only the `kept` best runs of `order`, in grid order, and
// what the agent needs to find the others.
json::Value with_best(const json::Value& reply, const json::Array& runs, const std::vector<std::size_t>& order,
                      std::size_t kept) {
  std::vector<bool> keep(runs.size(), false);
  for (std::size_t i = 0; i < kept; ++i) keep[order[i]] = true;
  json::Array shown;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (keep[i]) shown.push_back(runs[i]);
  }
  json::Value out = reply;
  json::Object& result = out.as_object().find("result")->as_object();
  result.set("runs", std::move(shown));
  const std::size_t left_out = runs.size() - kept;
  result.set("runs_left_out", left_out);
  result.set("runs_left_out_note",
             fmt::format("{} of the {} runs {} left out to keep this reply under 64 KB; the validated run and "
                         "the best by Sharpe are kept. Every run is in the lab://journal resource, newest first "
                         "(lab://journal?page=2 for the next 200); lab_show with view journal shows them to the "
                         "user in Quorvel.",
                         left_out, runs.size(), left_out == 1 ? "is" : "are"));
  out.as_object().set("truncated", true);
  return out;
}

}  // namespace

void cap_runs(json::Value& reply, std::size_t cap) {
  if (json::write(reply).size() <= cap) return;
  const json::Value* result = reply.is_object() ? reply.find("result") : nullptr;
  const json::Value* runs_member = result && result->is_object() ? result->find("runs") : nullptr;
  if (!runs_member || !runs_member->is_array() || runs_member->as_array().empty()) return;
  const json::Array runs = runs_member->as_array();
  const std::vector<std::size_t> order = rank(runs);
  // The most runs that fit: the size grows with every run kept.
  std::size_t fits = 0;
  std::size_t over = runs.size();
  while (over - fits > 1) {
    const std::size_t mid = fits + (over - fits) / 2;
    if (json::write(with_best(reply, runs, order, mid)).size() <= cap) {
      fits = mid;
    } else {
      over = mid;
    }
  }
  reply = with_best(reply, runs, order, fits);
}

json::Value validate_best(Lab& lab, const std::string& root, std::string_view file, std::string_view code_sha256,
                          json::Value stopped, json::Value trial, json::Object result, const Call& call) {
  const json::Value* runs_member = result.find("runs");
  const json::Array runs = runs_member && runs_member->is_array() ? runs_member->as_array() : json::Array{};
  const auto picked = pick(runs);
  std::uint64_t run_no = 0;
  if (picked && lenient::count(member(runs[picked->index], "run_no"))) {
    run_no = *lenient::count(member(runs[picked->index], "run_no"));
  } else if (!runs.empty()) {
    run_no = lenient::count(member(runs.back(), "run_no")).value_or(0);
  }
  std::expected<ReportView, ToolError> report =
      std::unexpected(ToolError::make("internal", "This call recorded no run to validate.", "Run lab_backtest again."));
  if (picked) {
    RunRef ref = RunRef::of_reply(runs[picked->index]);
    const auto sha = app::norm_sha(code_sha256);
    ref.code_sha256 = sha ? json::Value(*sha) : json::Value();
    report = validate_run(lab, root, ref, file, call);
  }
  json::Value next;
  if (!report) {
    result.set("validation", nested(report.error()));
    next = all_flat(runs) ? next::flat_runs(run_no, runs.size())
                          : next::hint("validate", "lab_validate",
                                       fmt::format("Run {} is counted, but its validation did not finish (see "
                                                   "validation.error). Validate it with lab_validate; that adds no "
                                                   "trial.",
                                                   run_no),
                                       "glossary/deflated-sharpe-ratio");
  } else {
    json::Value validation = std::move(report->view);
    if (validation.is_object()) {
      json::Object& v = validation.as_object();
      if (const auto run_id = lenient::text(member(member(validation, "verdict"), "run_id"))) {
        const std::string id(*run_id);
        card::attach(v, lab, root, id);
      }
      v.set("picked_by", picked->reason);
      v.set("stopped", std::move(stopped));
    }
    next = card::lead_next(validation, "result.validation", std::move(report->next));
    result.set("validation", std::move(validation));
  }
  json::Value reply = ok(std::move(result), std::move(trial), std::move(next));
  cap_runs(reply);
  return reply;
}

}  // namespace qv::mcp::tools::short_path
