// The folder rules: paths that can never be a project (network and device
// paths, stream names, reserved device names) and folders too broad to be one
// (the root, the home folder, system folders). Pure functions over path text,
// compared component by component: /usr/lib lies beneath /usr, /usrlib does
// not, and a trailing "/" makes no difference.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::mcp::folders {

// Why the path can never be a project, or nothing.
std::optional<std::string_view> refused(std::string_view path);

// The root, the home folder itself, or a system folder (Unix or Windows).
bool too_broad(std::string_view folder, const std::optional<std::string>& home);

// Equal, or lying beneath, component by component.
bool same_folder(std::string_view a, std::string_view b);
bool within(std::string_view folder, std::string_view root);

// Either exactly one folder, or anything beneath one of a list of roots (an
// empty list allows nothing).
class Allow {
 public:
  static Allow exactly(std::string folder) { return Allow(true, {std::move(folder)}); }
  static Allow beneath(std::vector<std::string> roots) { return Allow(false, std::move(roots)); }
  bool allows(std::string_view folder) const;

 private:
  Allow(bool exact, std::vector<std::string> folders) : exact_(exact), folders_(std::move(folders)) {}
  bool exact_;
  std::vector<std::string> folders_;
};

}  // namespace qv::mcp::folders
