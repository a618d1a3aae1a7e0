/*
 * Turns raw JSON params into calls on the project and checkpoint handlers. Each arm parses first
 * and returns a parse error as it is, so a handler runs only on params that parsed. The text arms
 * then get their project from project_for, which refuses when none is open or when trust.root
 * names another one, while the checkpoint arms pass trust on to their handlers. The open arm
 * ignores trust, since it replaces the current project rather than using it.
 */
#include "quorvel-engine/project/project_methods.h"

#include "quorvel-engine/project/checkpoint.h"
#include "quorvel-engine/core/params.h"
#include "quorvel-engine/core/project_files.h"
#include "quorvel-engine/project/project_open.h"

namespace qv::methods {

Result<> project_open_request(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust&) {
  auto p = core::parse<OpenParams>(params);
  if (!p) return std::unexpected(p.error());
  return project_open(engine, *p);
}

Result<> project_read_text(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<OpenParams>(params);
  if (!p) return std::unexpected(p.error());
  // The result is a copy, so the read works on one fixed root without holding the project lock,
  // even if another project is opened meanwhile.
  auto project = project_for(engine, trust.root);
  if (!project) return std::unexpected(project.error());
  return files::read_text(project->root, p->path);
}

Result<> project_write_text(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<files::WriteParams>(params);
  if (!p) return std::unexpected(p.error());
  auto project = project_for(engine, trust.root);
  if (!project) return std::unexpected(project.error());
  // Both uses take project->root, the resolved path stored at open, rather than trust.root, which
  // may be spelled differently.
  return files::write_text(project->root, p->path, p->text, reserved_for(engine, project->root));
}

Result<> checkpoint_read(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<OpenParams>(params);
  if (!p) return std::unexpected(p.error());
  return checkpoint::read(engine, p->path, trust);
}

Result<> checkpoint_stage(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<checkpoint::StageParams>(params);
  if (!p) return std::unexpected(p.error());
  return checkpoint::stage(engine, *p, trust);
}

Result<> checkpoint_commit(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<checkpoint::TxnParams>(params);
  if (!p) return std::unexpected(p.error());
  return checkpoint::commit(engine, *p, trust);
}

Result<> checkpoint_abort(core::Engine& engine, const core::Ctx&, json::Value params, const trust::Trust& trust) {
  auto p = core::parse<checkpoint::TxnParams>(params);
  if (!p) return std::unexpected(p.error());
  return checkpoint::abort(engine, *p, trust);
}

}  // namespace qv::methods
