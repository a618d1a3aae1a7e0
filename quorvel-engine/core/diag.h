// Diagnostics: single lines on standard error that begin with the program's
// name, written with one system call so that lines of threads never mix.
#pragma once

#include <string_view>

namespace qv {

// Writes "quorvel-engine: {text}\n" to standard error.
void diag(std::string_view text);

}  // namespace qv
