#include "quorvel-engine/project/checkpoint.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-py/fs/beneath_write.h"
#include "quorvel-engine/project/base64.h"
#include "quorvel-engine/project/checkpoint_table.h"
#include "quorvel-engine/project/path_compare.h"
#include "quorvel-engine/core/project_file_rules.h"
#include "quorvel-engine/core/project_files.h"
#include "quorvel-engine/project/project_open.h"

namespace qv::checkpoint {

namespace {

using Status = beneath::CommitOutcome::Status;

struct Pinned {
  core::Project project;
  sys::Fd root;
};

Result<Pinned> pinned(core::Engine& engine, const trust::Trust& trust) {
  if (!trust.root)
    return std::unexpected(invalid_params("checkpoint methods need trust.root: the project the checkpoint belongs to"));
  auto project = methods::project_for(engine, trust.root);
  if (!project) return std::unexpected(project.error());
  int fd = open(project->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  sys::Fd root(fd);
  auto meta = fd >= 0 ? beneath::metadata_of(fd) : std::unexpected(beneath::last_error());
  if (!meta || beneath::file_id(*meta) != project->root_pin) {
    RpcError e = RpcError::make(code::project_state, "root_changed",
                                fmt::format("the project folder changed since it was opened: {}", project->root));
    e.data.push_back("path", project->root);
    return std::unexpected(e);
  }
  return Pinned{std::move(*project), std::move(root)};
}

Result<void> check_txn(std::string_view txn) {
  if (valid_txn_id(txn)) return {};
  return std::unexpected(invalid_params("txn must be 1 to 64 letters, digits, - or _"));
}

// The path rules of every checkpoint request: a valid name, never in .git.
Result<void> check_path(std::string_view path) {
  if (auto ok = beneath::check_name(path); !ok) return std::unexpected(files::open_error(path, ok.error()));
  if (files::in_git_folder(path)) return std::unexpected(files::git_dir(path));
  return {};
}

std::string normalised(std::string_view path) {
  std::string out;
  for (const auto& name : beneath::name_steps(path)) {
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

void drop_staged(int root, const std::string& path, const beneath::StagedWrite& staged) {
  beneath::discard_staged_in(root, path, staged.temp);
  beneath::remove_made_in(root, staged.made);
}

}  // namespace

Result<> read(core::Engine& engine, std::string_view path, const trust::Trust& trust) {
  auto pin = pinned(engine, trust);
  if (!pin) return std::unexpected(pin.error());
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  auto guard = files::reserved_check(core::reserved_for(engine, pin->project.root));
  auto bytes = beneath::read_nofollow_in(pin->root.get(), path, files::kMaxProjectFile, guard);
  if (!bytes) return std::unexpected(files::read_error(path, bytes.error()));
  if (!*bytes) return json::Object{{"bytes", nullptr}};
  if ((*bytes)->size() > files::kMaxProjectFile) return std::unexpected(files::too_large(path));
  return json::Object{{"bytes", encode_base64(**bytes)}};
}

Result<> stage(core::Engine& engine, const StageParams& params, const trust::Trust& trust) {
  if (auto ok = check_txn(params.txn); !ok) return std::unexpected(ok.error());
  auto pin = pinned(engine, trust);
  if (!pin) return std::unexpected(pin.error());
  if (auto ok = check_path(params.path); !ok) return std::unexpected(ok.error());
  const std::string path = normalised(params.path);
  const std::string& root = pin->project.root;

  std::optional<std::string> bytes;
  if (params.bytes) {
    bytes = decode_base64(*params.bytes);
    if (!bytes) return std::unexpected(invalid_params("bytes is not base64"));
    if (bytes->size() > files::kMaxProjectFile) return std::unexpected(files::too_large(path));
  }
  {
    std::lock_guard lock(engine.checkpoints->lock);
    if (auto no = room_in(engine.checkpoints->table, params.txn, root, path))
      return std::unexpected(invalid_params(*no));
  }

  auto guard = files::reserved_check(core::reserved_for(engine, root));
  std::optional<beneath::StagedWrite> staged;
  if (!bytes) {
    if (auto ok = beneath::stage_delete_in(pin->root.get(), path, guard); !ok)
      return std::unexpected(files::open_error(path, ok.error()));
  } else {
    if (files::makes_reserved_folder(root, path)) return std::unexpected(files::check_not_reserved(path));
    auto written = beneath::stage_write_in(pin->root.get(), path, *bytes, guard);
    if (!written) return std::unexpected(files::open_error(path, written.error()));
    staged = std::move(*written);
  }

  std::lock_guard lock(engine.checkpoints->lock);
  if (auto no = room_in(engine.checkpoints->table, params.txn, root, path)) {
    if (staged) drop_staged(pin->root.get(), path, *staged);
    return std::unexpected(invalid_params(*no));
  }
  auto [it, fresh] = engine.checkpoints->table.try_emplace(params.txn, Txn{root, {}, {}});
  Txn& txn = it->second;
  txn.files.push_back({path, staged ? std::optional(staged->temp) : std::nullopt});
  if (staged) txn.made.insert(txn.made.end(), staged->made.begin(), staged->made.end());
  return json::Object{{"staged", true}};
}

Result<> commit(core::Engine& engine, const TxnParams& params, const trust::Trust& trust) {
  if (auto ok = check_txn(params.txn); !ok) return std::unexpected(ok.error());
  auto pin = pinned(engine, trust);
  auto txn = take(*engine.checkpoints, params.txn);
  if (!txn) return std::unexpected(invalid_params("no such txn"));
  // The transaction is out of the table now, whatever follows.
  if (!pin) return std::unexpected(pin.error());
  if (!methods::same_path(txn->root, pin->project.root))
    return std::unexpected(invalid_params("that txn belongs to another project"));

  auto guard = files::reserved_check(core::reserved_for(engine, pin->project.root));
  json::Array results;
  bool failed = false;
  for (const auto& file : txn->files) {
    json::Object r{{"path", file.path}};
    if (failed) {
      if (file.temp) beneath::discard_staged_in(pin->root.get(), file.path, *file.temp);
      r.push_back("status", "not_done");
    } else {
      auto out = beneath::commit_staged_in(pin->root.get(), file.path, file.temp, guard);
      switch (out.status) {
        case Status::Restored: r.push_back("status", "restored"); break;
        case Status::Deleted: r.push_back("status", "deleted"); break;
        case Status::Skipped:
          r.push_back("status", "skipped");
          r.push_back("kind", std::string(files::kind_word(out.error)));
          break;
        case Status::Failed:
          failed = true;
          r.push_back("status", "failed");
          r.push_back("kind", std::string(files::kind_word(out.error)));
          break;
      }
    }
    results.push_back(std::move(r));
  }
  beneath::remove_made_in(pin->root.get(), txn->made);
  return json::Object{{"results", std::move(results)}};
}

Result<> abort(core::Engine& engine, const TxnParams& params, const trust::Trust& trust) {
  if (auto ok = check_txn(params.txn); !ok) return std::unexpected(ok.error());
  auto pin = pinned(engine, trust);
  auto txn = take(*engine.checkpoints, params.txn);
  if (!txn) return json::Object{{"aborted", false}};
  if (!pin) return std::unexpected(pin.error());
  for (const auto& file : txn->files)
    if (file.temp) beneath::discard_staged_in(pin->root.get(), file.path, *file.temp);
  beneath::remove_made_in(pin->root.get(), txn->made);
  return json::Object{{"aborted", true}};
}

}  // namespace qv::checkpoint
