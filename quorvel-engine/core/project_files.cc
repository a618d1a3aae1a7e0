/*
 * Reads and writes whole text files of a project, turning each refusal into an RpcError. Both
 * calls hand the beneath functions a guard that says of an open folder whether it is off limits:
 * reads bar the project's .quorvel folder, writes bar the caller's list of reserved identities. A
 * read opens, checks the size, reads, then checks the encoding; a write runs its own checks before
 * the guarded replace. Both answers carry the file's identity.
 */
#include "quorvel-engine/core/project_files.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-py/fs/beneath_resolve.h"
#include "qv-py/fs/beneath_write.h"
#include "qv-sys/user_dirs.h"
#include "qv-sys/utf8.h"
#include "quorvel-engine/core/project_file_rules.h"

namespace qv::files {

namespace {

using Kind = beneath::OpenError::Kind;

std::optional<std::string> quorvel_id(const std::string& root) {
  int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0) return std::nullopt;
  sys::Fd held(rfd);
  auto fd = beneath::open_beneath(rfd, ".quorvel", O_RDONLY | O_DIRECTORY, 0, true);
  if (!fd) return std::nullopt;
  auto meta = beneath::metadata_of(fd->get());
  if (!meta) return std::nullopt;
  return beneath::file_id(*meta);
}

json::Value id_or_null(const std::optional<beneath::Metadata>& meta) {
  if (!meta) return nullptr;
  return beneath::file_id(*meta);
}

}  // namespace

std::string_view kind_word(const beneath::OpenError& error) {
  switch (error.kind) {
    case Kind::OutsideRoot: return "outside_project";
    case Kind::BadName: return "bad_name";
    case Kind::Symlink: return "symlink";
    case Kind::HardLinks: return "hard_link";
    case Kind::EngineOwned: return "engine_owned";
    case Kind::NotFile:
    case Kind::Io: return "io_error";
  }
  // Reached only for a value outside the enumerators; with no default case, compilers can warn
  // when a new kind is not handled.
  return "io_error";
}

RpcError open_error(std::string_view path, const beneath::OpenError& error) {
  switch (error.kind) {
    case Kind::NotFile: return RpcError::with_path(code::project_io, "io_error", fmt::format("not a file: {}", path), path);
    case Kind::Io: return io_error(path, "cannot open", error.text());
    // The remaining kinds answer -32602 with their own kind word, where the two above answer
    // -32003.
    default:
      return RpcError::with_path(code::invalid_params, kind_word(error), fmt::format("{}: {}", path, error.text()), path);
  }
}

RpcError read_error(std::string_view path, const beneath::OpenError& error) {
  if (error.kind != Kind::Symlink) return open_error(path, error);
  return RpcError::with_path(code::invalid_params, kind_word(error),
                             fmt::format("{}: refusing to read through a symlink", path), path);
}

RpcError git_dir(std::string_view path) {
  return RpcError::with_path(code::invalid_params, "git_dir", fmt::format("{} is in a .git folder: Quorvel does not write there", path),
                 path);
}

RpcError check_not_reserved(std::string_view path) {
  return RpcError::with_path(code::invalid_params, "engine_owned", fmt::format("{} is in a folder only Quorvel writes", path), path);
}

beneath::Guard quorvel_guard(const std::string& root) {
  // The identity is looked up once, when the guard is made. With no .quorvel folder found it
  // refuses nothing; with one, a folder whose metadata cannot be read counts as .quorvel and is
  // refused.
  return [owned = quorvel_id(root)](int folder) {
    if (!owned) return false;
    auto meta = beneath::metadata_of(folder);
    return !meta || beneath::file_id(*meta) == *owned;
  };
}

RpcError engine_read_refused(std::string_view path) {
  return RpcError::with_path(code::invalid_params, "engine_owned", fmt::format("{} is in a folder only Quorvel reads", path),
                             path);
}

Result<void> refuse_quorvel_folder(const std::string& root, std::string_view path) {
  int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0) return {};
  sys::Fd held(rfd);
  auto parent = beneath::parent_nofollow(rfd, path, quorvel_guard(root));
  if (!parent && parent.error().kind == Kind::EngineOwned) return std::unexpected(engine_read_refused(path));
  return {};
}

Result<> read_text(const std::string& root, std::string_view path) {
  auto opened = beneath::open_read_guarded(root, path, quorvel_guard(root));
  if (!opened) {
    const auto& e = opened.error();
    // Tested before read_error, which would give the same kind but not the wording for reads.
    if (e.kind == Kind::EngineOwned) return std::unexpected(engine_read_refused(path));
    // A missing file is an answer, not an error: both members are null.
    if (e.is_not_found()) return json::Object{{"text", nullptr}, {"id", nullptr}};
    return std::unexpected(read_error(path, e));
  }
  if (opened->meta.size > kMaxProjectFile) return std::unexpected(too_large(path));
  // Asks for one byte over the limit, so a file that grew after the size check shows itself:
  // 5,242,881 bytes read means too large, 5,242,880 passes.
  auto bytes = beneath::read_up_to(opened->file.get(), kMaxProjectFile + 1);
  opened->file.reset();
  if (!bytes) return std::unexpected(io_error(path, "cannot read", bytes.error().text()));
  if (bytes->size() > kMaxProjectFile) return std::unexpected(too_large(path));
  if (!sys::is_utf8(*bytes))
    return std::unexpected(RpcError::with_path(code::project_io, "io_error", fmt::format("not UTF-8 text: {}", path), path));
  return json::Object{{"text", std::move(*bytes)}, {"id", beneath::file_id(opened->meta)}};
}

Result<> write_text(const std::string& root, std::string_view path, std::string_view text,
                    const std::vector<std::string>& reserved) {
  // The name is checked first, because the steps below split and walk the path.
  if (auto ok = beneath::check_name(path); !ok) return std::unexpected(open_error(path, ok.error()));
  if (text.size() > kMaxProjectFile) return std::unexpected(too_large(path));
  if (in_git_folder(path)) return std::unexpected(git_dir(path));
  if (!reserved.empty() && passes_reserved(root, path, reserved)) return std::unexpected(check_not_reserved(path));
  if (makes_reserved_folder(root, path)) return std::unexpected(check_not_reserved(path));
  // The checks above looked at the folders before the write; the guard tests the folders the write
  // itself meets, which may have changed in between.
  auto replaced = beneath::replace_mkdir_guarded(root, path, text, reserved_check(reserved));
  if (!replaced) {
    // open_error would say `cannot open` for this kind.
    if (replaced.error().kind == Kind::Io)
      return std::unexpected(io_error(path, "cannot write", replaced.error().text()));
    return std::unexpected(open_error(path, replaced.error()));
  }
  // `replaced` is the earlier file's identity, or null when there was none.
  return json::Object{{"bytes", static_cast<std::uint64_t>(text.size())},
                      {"id", beneath::file_id(replaced->file)},
                      {"replaced", id_or_null(replaced->previous)}};
}

}  // namespace qv::files

namespace qv::core {

// Identities are read at the time of the call, so a folder made later is not in the list.
std::vector<std::string> reserved_for(const Engine& engine, const std::string& root) {
  return files::reserved_ids(root, engine.cut_key_base, anchor::vault_base());
}

}  // namespace qv::core
