// core::Project — the open project as the engine keeps it.
#pragma once

#include <string>

namespace qv::core {

struct Project {
  std::string root;       // the folder's real path
  std::string cache_dir;  // `cache` in the project's `.quorvel` folder
  std::string root_pin;   // identity of the root folder when it was opened
};

}  // namespace qv::core
