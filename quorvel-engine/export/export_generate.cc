/*
 * Validates an export request and hands the slow part to the gate as a job. Parameters, language
 * and project are checked first, in that order, then the request goes one of two ways: a run id is
 * looked up in the journal and always ends in an error, while a description goes to export_job.
 */
#include "quorvel-engine/export/export_generate.h"

#include <fmt/format.h>

#include "quorvel-engine/export/export_job.h"
#include "quorvel-engine/export/export_params.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/journal_error.h"
#include "quorvel-engine/core/journal_open.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/project/project_open.h"

namespace qv::exports {

Result<> export_generate(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<ExportParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  auto language = language_named(p->language);
  if (!language) return std::unexpected(invalid_params("language must be one of python, pine, mql5, cpp, rust, csharp"));
  auto project = methods::project_for(engine, trust.root);
  if (!project) return std::unexpected(std::move(project.error()));
  // Together with the next check this leaves exactly one of the two set, so the code after the
  // run_id branch can dereference `ir`.
  if (p->run_id && p->ir) return std::unexpected(invalid_params("give run_id or ir, not both"));
  if (!p->run_id && !p->ir) return std::unexpected(invalid_params("give run_id or ir"));
  if (p->run_id) {
    if (auto ok = gate::check_run_id(*p->run_id); !ok) return std::unexpected(std::move(ok.error()));
    auto journal = gate::journal(engine, project->root);
    if (!journal) return std::unexpected(std::move(journal.error()));
    return gate::blocking<json::Value>(ctx, engine, [journal = std::move(*journal), run_id = *p->run_id]() -> Result<> {
      // An unknown run gives the journal's error; only a recorded one gets the not_exportable
      // answer.
      auto entry = journal.get(run_id);
      if (!entry) return std::unexpected(gate::journal_error(entry.error()));
      return std::unexpected(RpcError::make(
          code::export_refused, "not_exportable",
          fmt::format("run {} is Python code ({}); only a strategy IR can be exported", entry->run_id, entry->file)));
    });
  }
  // The description is moved and the language and root are copied into the job, so it needs
  // nothing from this call's locals.
  return gate::blocking<json::Value>(ctx, engine, [ir = std::move(*p->ir), language = *language, root = project->root] {
    return export_job(ir, language, root);
  });
}

}  // namespace qv::exports
