// project.read_text and project.write_text: UTF-8 text files of the open
// project, reached only through the confined file calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv-py/fs/beneath_error.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-json/fields.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::files {

struct WriteParams {
  static constexpr std::string_view kName = "WriteParams";
  std::string path;
  std::string text;
  void fields(json::Record& r) { r.required("path", path).required("text", text); }
};

// The answer for a failed confined call on `path`; data {kind, path}.
RpcError open_error(std::string_view path, const beneath::OpenError& error);
// The same for a failed read, which words a refused link as a read.
RpcError read_error(std::string_view path, const beneath::OpenError& error);
// The kind word of a confined-call failure, as open_error names it.
std::string_view kind_word(const beneath::OpenError& error);
// -32602 git_dir "{path} is in a .git folder: Quorvel does not write there".
RpcError git_dir(std::string_view path);
// -32602 engine_owned "{path} is in a folder only Quorvel writes".
RpcError check_not_reserved(std::string_view path);

// Answers whether an open folder is the project's .quorvel folder.
beneath::Guard quorvel_guard(const std::string& root);
// -32602 engine_owned "{path} is in a folder only Quorvel reads".
RpcError engine_read_refused(std::string_view path);
// engine_read_refused when a folder on the path's way is the project's
// .quorvel folder; any other fault is left to the read that follows.
Result<void> refuse_quorvel_folder(const std::string& root, std::string_view path);

Result<> read_text(const std::string& root, std::string_view path);
Result<> write_text(const std::string& root, std::string_view path, std::string_view text,
                    const std::vector<std::string>& reserved);

}  // namespace qv::files

namespace qv::core {

// The reserved folders of a project for the engine's own per-user folders.
std::vector<std::string> reserved_for(const Engine& engine, const std::string& root);

}  // namespace qv::core
