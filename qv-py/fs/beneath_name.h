// Names that a confined path may hold, and the split of a path into its steps.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/fs/beneath_error.h"

namespace qv::beneath {

inline constexpr std::string_view kTempPrefix = ".quorvel-tmp-";

// Accepts a relative path whose every name is plain, visible UTF-8 text; refuses
// absolute paths and `..` (OutsideRoot) and bad names (BadName with the reason).
std::expected<void, OpenError> check_name(std::string_view rel);

// The name steps of a path: empty and `.` components dropped.
std::vector<std::string> name_steps(std::string_view rel);

// One step of a walk through folders: into a name, or up for `..`.
struct WalkStep {
  bool parent;
  std::string name;
};
// The walk a path (or a link's target) reads as: its name steps, each `..`
// marked as a step up.
std::vector<WalkStep> walk_steps(std::string_view path);

// True for secret environment files such as `.env` or `.env.local`.
bool is_env_file_name(std::string_view name);

}  // namespace qv::beneath
