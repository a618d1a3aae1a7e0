// project.open and the binding of every later request to the open project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/fields.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/project.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::methods {

struct OpenParams {
  static constexpr std::string_view kName = "OpenParams";
  std::string path;
  void fields(json::Record& r) { r.required("path", path); }
};

// Opens (and, the first time, sets up) the project folder and makes it the
// engine's open project. A refusal leaves the previous project open.
Result<> project_open(core::Engine& engine, const OpenParams& params);

// A copy of the open project, or no_project.
Result<core::Project> current_project(core::Engine& engine);

// The open project, checked against the request's trust.root when it has one.
Result<core::Project> project_for(core::Engine& engine, const std::optional<std::string>& root);

// The first runtime folder (home, then site folders) that lies inside the
// project, as the runtime names it; none when all lie outside.
std::optional<std::filesystem::path> runtime_inside(const std::string& root, const std::filesystem::path& home,
                                                    const std::vector<std::filesystem::path>& site_dirs);
// -32602 runtime_in_project, naming that folder.
RpcError runtime_in_project(const std::filesystem::path& folder);

}  // namespace qv::methods

namespace qv::checkpoint {

// The identity text of the root folder, taken at open.
Result<std::string> pin_root(const std::string& root);

}  // namespace qv::checkpoint
