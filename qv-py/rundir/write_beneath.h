// Writing one file beneath a folder handle, never outside it: the strategy's
// source into a fenced run's modules folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv::sandbox {

// Makes the missing parent folders, then creates or truncates the file and
// writes all bytes. Every step resolves beneath `dir` only; a path or link
// that leads outside is refused (EXDEV). The error is the system's text, or
// "failed to write whole buffer".
std::expected<void, std::string> write_beneath(int dir, std::string_view rel, std::string_view bytes);

}  // namespace qv::sandbox
