// The runtime's bytecode tree: the folder "pyc" inside the runtime folder,
// compiled once at build time with the tree as the interpreter's bytecode
// prefix, so that a worker never compiles the runtime's modules from source.
// The tree mirrors absolute source paths, so it only serves the install
// location it was built for.
#pragma once

#include <filesystem>

namespace qv::runtime {

// The tree when it is a folder (not a link) holding a mirror of the runtime
// folder's own path; otherwise the run folder's empty "pycache".
std::filesystem::path pycache_prefix(const std::filesystem::path& runtime_folder,
                                     const std::filesystem::path& run_folder);

}  // namespace qv::runtime
