// The bootstrap module's text, built into the program from bootstrap.py.
#pragma once

#include <string_view>

namespace qv::worker {

// UTF-8 Python source without a NUL byte, the same in every run.
std::string_view bootstrap_text();

}  // namespace qv::worker
