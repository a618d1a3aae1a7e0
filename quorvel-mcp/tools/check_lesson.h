// The lesson page of each validation check on the lesson web site.
#pragma once

#include <optional>
#include <string_view>

namespace qv::mcp::next {

// The page path of the check's lesson, or nothing for a check without one.
std::optional<std::string_view> check_lesson(std::string_view check);

}  // namespace qv::mcp::next
