#include "quorvel-engine/methods/dispatch.h"

#include <fmt/format.h>

#include "qv-replies/method_rows.h"
#include "quorvel-engine/backtest/backtest_run.h"
#include "quorvel-engine/checks/verdict_checks.h"
#include "quorvel-engine/confirm/confirm_result.h"
#include "quorvel-engine/confirm/confirm_start.h"
#include "quorvel-engine/backtest/forward_open.h"
#include "quorvel-engine/data/data_files.h"
#include "quorvel-engine/export/export_generate.h"
#include "quorvel-engine/lab/card_render.h"
#include "quorvel-engine/data/data_load.h"
#include "quorvel-engine/lab/idea_list.h"
#include "quorvel-engine/lab/idea_register.h"
#include "quorvel-engine/lab/journal_methods.h"
#include "quorvel-engine/run/scan_file.h"
#include "quorvel-engine/lab/validate_report.h"
#include "quorvel-engine/methods/engine_methods.h"
#include "quorvel-engine/project/project_methods.h"
#include "quorvel-engine/run/python_run.h"

namespace qv::methods {

namespace {

constexpr Method kMethods[] = {
    {"engine.ping", engine_ping, true},
    {"engine.version", engine_version, true},
    {"engine.sleep", engine_sleep},
    {"sandbox.status", sandbox_status},
    {"project.open", project_open_request},
    {"project.read_text", project_read_text},
    {"project.write_text", project_write_text},
    {"checkpoint.read", checkpoint_read},
    {"checkpoint.stage", checkpoint_stage},
    {"checkpoint.commit", checkpoint_commit},
    {"checkpoint.abort", checkpoint_abort},
    {"python.run", python_run},
    {"sentinel.scan", lab::sentinel_scan},
    {"data.load", lab::data_load},
    {"backtest.run", backtest::backtest_run},
    {"idea.register", ideas::idea_register},
    {"idea.list", ideas::idea_list},
    {"confirm.run", shot::confirm_run},
    {"confirm.start", shot::confirm_start},
    {"confirm.result", shot::confirm_result},
    {"validate.report", lab::validate_report},
    {"export.generate", exports::export_generate},
    {"journal.list", lab::journal_list},
    {"journal.summary", lab::journal_summary},
    {"journal.returns", lab::journal_returns},
    {"card.render", card::card_render},
    {"verdict.get", lab::verdict_get},
    {"verdict.checks", verdict_wire::verdict_checks},
    {"journal.strategies", lab::journal_strategies},
    {"data.files", data_files},
    {"forward.open", forward_open_request},
};

constexpr bool same_methods(std::span<const Method> handlers, std::span<const replies::MethodRow> rows) {
  if (handlers.size() != rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (handlers[i].name != rows[i].name) return false;
  return true;
}
static_assert(same_methods(kMethods, replies::kMethodRows),
              "the handler table names the methods of qv-replies/method_rows.h, in its order");

// Keys that only the trust member may carry (and `code_id`, which no longer
// exists anywhere but must not be smuggled in either).
constexpr std::string_view kTrustedKeys[] = {"caller",        "root",      "expected_sha256",
                                             "module_sha256", "runtime_outside_project", "code_id",
                                             "confirm_stated_cost", "slice_market"};

const Method* find(std::string_view name) {
  for (const auto& m : kMethods)
    if (m.name.size() == name.size() && m.name == name) return &m;
  return nullptr;
}

}  // namespace

std::span<const Method> method_table() { return kMethods; }

bool answers_at_once(std::string_view method) {
  const Method* m = find(method);
  return !m || m->at_once;
}

Result<> dispatch(core::Engine& engine, const core::Ctx& ctx, std::string_view method, json::Value params,
                  const std::optional<json::Object>& trust_member) {
  const Method* m = find(method);
  if (!m) return std::unexpected(core::method_not_found(method));
  if (params.is_object()) {
    for (auto key : kTrustedKeys) {
      if (params.as_object().contains(key))
        return std::unexpected(invalid_params(fmt::format(
            "unknown field {}: trusted fields go in the request's trust member, which only Quorvel sets", key)));
    }
  }
  auto trust = trust::parse(method, trust_member);
  if (!trust) return std::unexpected(std::move(trust.error()));
  return m->handler(engine, ctx, std::move(params), *trust);
}

json::Value build_facts(const core::Engine&) {
#ifdef NDEBUG
  constexpr bool debug_assertions = false;
#else
  constexpr bool debug_assertions = true;
#endif
  return json::Object{{"debug_assertions", debug_assertions}, {"test_bridge", false}, {"opt_level", QV_OPT_LEVEL}};
}

}  // namespace qv::methods
