/*
 * Carries out one strategy run from request to reply. python_run checks the parameters, takes a
 * run slot, finds the interpreter through engine_python, obtains a sandbox permit and hands a
 * filled RunSpec to the parent runner, whose output reply turns into JSON. Each step returns its
 * error at once, so later steps may rely on the earlier ones. The interpreter found is kept on the
 * engine under its lock and shared with other callers, among them the sandbox status.
 */
#include "quorvel-engine/run/python_run.h"

#include "qv-py/run/parent/run_strategy.h"
#include "qv-py/protocol/worker_request.h"
#include "qv-py/run/runtime/probe.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/project/project_open.h"
#include "quorvel-engine/core/run_error.h"
#include "quorvel-engine/run/sandbox_gate.h"

namespace qv::methods {

namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 60000;
// One day in milliseconds. The refusal texts in python_run spell out this limit and the preview
// limit as plain numbers, so they must be changed together.
constexpr std::uint64_t kMaxTimeoutMs = 86400000;
constexpr std::uint64_t kDefaultPreviewRows = 50;
constexpr std::uint64_t kMaxPreviewRows = 1000;

// rows and columns_total carry the full counts from the output, while preview and columns list
// only what it holds; columns_truncated tells a reader that the column list was cut.
json::Value reply(const parent::RunOutput& out) {
  json::Array columns;
  for (const auto& c : out.weights.columns) columns.push_back(json::Object{{"name", c.name}, {"data_type", c.data_type}});
  json::Array preview;
  for (const auto& row : out.weights.rows) preview.emplace_back(row);
  json::Object reply{{"weights_path", out.weights_path},
                     {"rows", json::Value(static_cast<unsigned long long>(out.weights.row_count))},
                     {"columns", std::move(columns)},
                     {"columns_total", json::Value(static_cast<unsigned long long>(out.weights.column_count))},
                     {"columns_truncated", out.columns_truncated},
                     {"preview", std::move(preview)},
                     {"input_rows", json::Value(static_cast<unsigned long long>(out.input_rows))},
                     {"python_ms", out.python_ms},
                     {"wall_ms", out.wall_ms},
                     {"stdout", out.stdout_text},
                     {"stderr", out.stderr_text}};
  // Without a fence the key is absent, not null.
  if (out.fence) reply.push_back("fence", *out.fence);
  return reply;
}

}  // namespace

Result<runtime::PythonRuntime> engine_python(core::Engine& engine, const sys::CancelToken& cancel) {
  // Held through the probe, so callers arriving together wait and then take the kept runtime
  // instead of probing again. The result is a copy, usable after the lock is released.
  std::lock_guard lock(engine.python_lock);
  if (engine.python) return *engine.python;
  const std::filesystem::path* exe = engine.python_choice.interpreter();
  if (!exe) {
    const std::string* why = engine.python_choice.missing_message();
    return std::unexpected(core::run_error(RunError::python_unavailable(why ? *why : "no Python runtime")));
  }
  auto probed = runtime::probe_runtime(*exe, cancel);
  if (!probed) {
    // Cancellation is looked at first, because a probe that was stopped also comes back as an
    // error and would otherwise be reported as Python being unavailable.
    if (cancel.cancelled()) return std::unexpected(cancelled());
    return std::unexpected(core::run_error(RunError::python_unavailable(probed.error())));
  }
  engine.python = *probed;
  return *engine.python;
}

// An empty answer means there is no objection. python_run asks only when
// trust.runtime_outside_project is set.
std::optional<RpcError> pyc_magic_refusal(const runtime::PythonRuntime& rt) {
  if (!rt.magic_is_utf8) return std::nullopt;
  return RpcError::make(code::invalid_params, "pyc_magic_utf8",
                        "Python " + rt.version +
                            "'s bytecode header is valid UTF-8 text, so bytecode files cannot be told apart from "
                            "page-written text before a run");
}

Result<> python_run(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<PythonRunParams>(params);
  if (!p) return std::unexpected(p.error());
  protocol::InputKind input = protocol::InputKind::pandas;
  // Left out or null keeps pandas; any other value must decode, so a misspelt kind is refused and
  // does not fall back.
  if (!p->input.is_null()) {
    auto kind = protocol::decode_input(p->input);
    if (!kind) return std::unexpected(invalid_params("bad params: " + kind.error()));
    input = *kind;
  }
  auto project = project_for(engine, trust.root);
  if (!project) return std::unexpected(project.error());
  const std::uint64_t timeout_ms = p->timeout_ms.value_or(kDefaultTimeoutMs);
  // An explicit 0 is refused here, whereas preview_rows may be 0 and has only an upper bound.
  if (timeout_ms < 1 || timeout_ms > kMaxTimeoutMs) return std::unexpected(invalid_params("timeout_ms must be 1..=86400000"));
  const std::uint64_t preview_rows = p->preview_rows.value_or(kDefaultPreviewRows);
  if (preview_rows > kMaxPreviewRows) return std::unexpected(invalid_params("preview_rows must be at most 1000"));

  // Taken after the parameters are checked, so a malformed request never takes a slot. The local
  // lasts until the function returns and so covers the whole run.
  auto slots = run_permits(engine, trust.caller);
  if (!slots) return std::unexpected(slots.error());

  parent::RunSpec spec;
  spec.root = project->root;
  spec.cache_dir = project->cache_dir;
  spec.file = p->file;
  spec.entry = p->entry;
  spec.data_path = p->data_path;
  // The approved hash comes from the trust decision, not from the request's own parameters, so a
  // caller cannot supply it through them.
  spec.approved_sha256 = trust.expected_sha256;
  spec.timeout = std::chrono::milliseconds(timeout_ms);
  spec.preview_rows = preview_rows;
  spec.input = input;
  spec.warm = engine.warm;

  ctx.progress("finding Python runtime", std::nullopt);
  auto rt = engine_python(engine, ctx.cancel);
  if (!rt) return std::unexpected(rt.error());
  // Both checks need the probed runtime, and they come before the permit so that a refused runtime
  // never asks for one.
  if (trust.runtime_outside_project) {
    if (auto inside = runtime_inside(project->root, rt->home, rt->site_dirs))
      return std::unexpected(runtime_in_project(*inside));
    if (auto refused = pyc_magic_refusal(*rt)) return std::unexpected(*refused);
  }

  // Held until the reply is built: the permit names the sandbox the run goes in.
  auto permit = sandbox_gate::permit(engine, p->no_ask, ctx.cancel);
  // For a run outside the sandbox, granted() leaves backend empty and may add a check-answers
  // session to the permit. The permit therefore has to outlive run_strategy.
  if (!permit) return std::unexpected(permit.error());

  auto out = parent::run_strategy(permit->permit.backend, engine.worker, *rt, spec, ctx.cancel,
                                  [&ctx](std::string_view step) { ctx.progress(step, std::nullopt); });
  if (!out) return std::unexpected(core::run_error(out.error()));
  return reply(*out);
}

}  // namespace qv::methods
