// Paths compared component by component: repeated or trailing separators and
// `.` components make no difference; another spelling of the same folder
// (through a link, say) does.
#pragma once

#include <string_view>

namespace qv::methods {

bool same_path(std::string_view a, std::string_view b);
// True when `path` equals `folder` or lies inside it.
bool path_within(std::string_view path, std::string_view folder);

}  // namespace qv::methods
