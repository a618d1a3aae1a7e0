// Path helpers shared by the audit hook, the code gate and the attribution.
// Folder tests compare component by component, so "/a/bc" is not under "/a/b".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::audit {

// The canonical form of the longest existing leading part of `path`, with the
// rest appended ("." dropped, ".." taking off the last component).
std::string resolve(std::string_view path);

// The path as given, then its canonical form when that exists and differs.
std::vector<std::string> both_forms(std::string_view path);

// The path joined to the current folder unless it begins with "/"; as given
// when the current folder cannot be read.
std::string absolute(std::string_view path);

// realpath(3), or nothing when some component does not resolve.
std::optional<std::string> canonical(std::string_view path);

// The components of a path: empty and "." components dropped, ".." kept.
std::vector<std::string_view> components(std::string_view path);

// Whether the components of `a` equal those of `b`.
bool same_path(std::string_view a, std::string_view b);

// Whether `folder`'s components are the leading components of `path`.
bool under(std::string_view path, std::string_view folder);
bool under_any(std::string_view path, const std::vector<std::string>& folders);

// Whether the last components of `path` are those of `suffix`.
bool ends_with_components(std::string_view path, std::string_view suffix);

// `path` relative to `folder` ("" for the folder itself), when it lies under it.
std::optional<std::string> relative_to(std::string_view path, std::string_view folder);

}  // namespace qv::audit

namespace qv::code_gate {

// The absolute form with "." dropped and ".." removing the component before
// it; no links are followed. A relative path stays as given when the current
// folder cannot be read.
std::string lexical(std::string_view path);

}  // namespace qv::code_gate
