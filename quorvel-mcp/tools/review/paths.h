// Where a path lies in the project, as the code review and the tools name it:
// project-relative texts joined by "/", and the folders the review leaves
// out (environments and package folders, and every folder starting with a
// dot).
#pragma once

#include <string>
#include <string_view>

namespace qv::mcp::review {

// venv, node_modules or site-packages in any ASCII letter case.
bool skipped_name(std::string_view name);

// Whether a piece of the path, cut at "/" and "\", is a left-out folder name
// or starts with a dot (other than "." and "..").
bool in_skipped(std::string_view path);

// The path's components below root (compared component by component), each
// made text with U+FFFD for bytes that are not UTF-8, joined by "/".
std::string rel_of(std::string_view root, std::string_view path);

}  // namespace qv::mcp::review

namespace qv::mcp::tools {

// The strategy file's path relative to the project when it exists below the
// root (links resolved); else the path as given with "\" turned into "/".
std::string strategy_rel(std::string_view root, std::string_view file);

}  // namespace qv::mcp::tools
