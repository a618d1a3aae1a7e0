// Removal of the temporaries that interrupted writes left in a project.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace qv::methods {

// Removes files named with the temporary prefix (any letter case) that are
// 600 seconds old or older, down to 6 folder levels and 5,000 entries. Names
// in `in_use` (the staged files of open checkpoint transactions) are kept
// whatever their age: their commit still needs them.
void sweep_temps(const std::filesystem::path& root, const std::set<std::string>& in_use = {});

}  // namespace qv::methods
