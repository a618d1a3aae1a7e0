#include "quorvel-engine/lab/card_render.h"

#include <utility>

#include "qv-card-page/card_page.h"
#include "qv-journal/journal/journal_wire.h"
#include "qv-json/writer.h"
#include "quorvel-engine/lab/card_data.h"
#include "quorvel-engine/lab/card_page_fill.h"
#include "quorvel-engine/lab/kept_reports.h"
#include "quorvel-engine/lab/lab_params.h"
#include "quorvel-engine/lab/returns_capped.h"
#include "quorvel-engine/lab/returns_json.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/journal_error.h"
#include "quorvel-engine/core/journal_open.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/project/project_open.h"

namespace qv::card {

namespace {

constexpr std::uint64_t kCardReturns = 50'000;

}  // namespace

Result<> card_render(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<lab::RunIdParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  const std::string run_id = p->run_id;
  if (auto ok = gate::check_run_id(run_id); !ok) return std::unexpected(std::move(ok.error()));
  auto project = methods::project_for(engine, trust.root);
  if (!project) return std::unexpected(std::move(project.error()));
  const std::string root = project->root;
  auto kept = engine.reports->find(root, run_id);
  if (!kept)
    return std::unexpected(RpcError::make(
        code::invalid_params, "not_validated_here",
        "validate the run on this engine first (validate.report), then ask for its card"));
  std::optional<CardStats> stats = engine.card_stats.find(root, run_id);
  auto journal = gate::journal(engine, root);
  if (!journal) return std::unexpected(std::move(journal.error()));

  return gate::blocking<json::Value>(
      ctx, engine,
      [journal = std::move(*journal), run_id, reply = std::move(*kept), stats]() -> Result<> {
        auto entry = journal.get(run_id);
        if (!entry) return std::unexpected(gate::journal_error(entry.error()));
        auto checkable = journal.run_checkable(run_id);
        if (!checkable) return std::unexpected(gate::journal_error(checkable.error()));
        std::optional<json::Value> returns;
        if (auto read = lab::returns_capped(journal, run_id, kCardReturns))
          if (auto shown = lab::returns_json(run_id, read->returns, read->periods_per_year)) returns = std::move(*shown);

        std::optional<Backtested> backtested;
        if (stats) {
          const json::Value as_json = wire::to_json(*entry);
          const json::Value* run_params = as_json.find("params");
          backtested = Backtested{*stats, run_params ? card_params(*run_params) : json::Object{}};
        }
        const json::Value data = assemble(run_id, report_view(reply), backtested, returns);
        return json::Object{{"run_id", json::Value(run_id)},
                            {"html", json::Value(fill_page(page_template(), json::write(data)))},
                            {"checkable", json::Value(*checkable && returns.has_value())}};
      });
}

}  // namespace qv::card
