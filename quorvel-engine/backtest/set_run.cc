#include "quorvel-engine/backtest/set_run.h"

#include "qv-py/run/parent/run_strategy.h"
#include "quorvel-engine/methods/run_error.h"

namespace qv::backtest {

Result<json::Object> run_set(methods::Engine& engine, const rpc::Ctx& ctx, const Prepared& prep,
                             const json::Object& set) {
  parent::RunSpec spec;
  spec.root = prep.project.root;
  spec.file = prep.input.stored_file;
  spec.entry = prep.params->entry;
  spec.data_path = prep.input.stored_data_path;
  spec.cache_dir = prep.project.cache_dir;
  spec.params = set;
  spec.module_sha256 = prep.trust->module_sha256;
  spec.approved_sha256 = prep.input.scan.sha256;
  spec.data_sha256 = prep.input.loaded.sha256;
  spec.timeout = prep.time_left();
  spec.preview_rows = 0;
  spec.input = protocol::InputKind::pandas;

  auto out = parent::run_strategy(prep.permit->permit.backend, engine.worker, prep.runtime, spec, ctx.cancel,
                                  [&ctx](std::string_view step) { ctx.progress(step, std::nullopt); });
  if (!out) return std::unexpected(methods::run_error(out.error()));

  auto ran = gate::blocking<Ran>(ctx, engine, [path = out->weights_path, data = prep.run_data, fields = prep.fields,
                                                costs = prep.costs] {
    return run_one(path, *data, *fields, costs);
  });
  if (!ran) return std::unexpected(ran.error());
  return record_run(engine, ctx, prep, set, std::move(*ran));
}

}  // namespace qv::backtest
