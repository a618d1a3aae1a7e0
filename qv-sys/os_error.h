// The texts of system error numbers, as every component writes them.
#pragma once

#include <string>
#include <string_view>

namespace qv::sys {

// The system's description: "No such file or directory"; a number it does
// not know reads "Unknown error 999".
std::string os_error_description(int err);

// What failed and the description: "open /x: No such file or directory".
std::string failure_text(std::string_view what, int err);

// The description and the number: "Connection refused (os error 111)".
std::string os_error_text(int err);

// The same, but a number the system does not know reads
// "Unknown error (os error 999)", the number said once.
std::string os_error_text_unnumbered(int err);

// The constant's name ("ENOENT"), or "UnknownErrno" for a number without one.
std::string errno_name(int err);

}  // namespace qv::sys
