// Strict UTF-8 validation with the error text of Python's utf-8 codec.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::pysrc {

// Nothing when the bytes are valid UTF-8 (surrogates and overlong forms are
// not); otherwise the codec's message for the first bad sequence, e.g.
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte",
// with positions counted from the start of the bytes.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace qv::pysrc
