// System error texts as the rest of the engine writes them.
#pragma once

#include <string>

namespace qv::sandbox {

// "Connection refused (os error 111)".
std::string os_error_text(int err);

// The constant's name ("ENOENT") for numbers 1 to 133, else "UnknownErrno".
std::string errno_name(int err);

}  // namespace qv::sandbox
