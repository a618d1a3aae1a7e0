// Texts that messages of the file stores are built from.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv-sys/utf8.h"

namespace qv::display {

// The first malformed UTF-8 sequence as Python's decoder reports it, or
// none for valid text.
std::optional<std::string> utf8_error(std::string_view bytes);

// A path as it appears in messages.
inline std::string path_text(const std::filesystem::path& path) {
  return sys::lossy_utf8(path.native(), sys::Replace::maximal_prefix);
}

// A duration as 10s, 1.5s, 20ms, 3µs or 7ns: the largest unit that is at
// least one, with the fraction's trailing zeros dropped.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace qv::display
