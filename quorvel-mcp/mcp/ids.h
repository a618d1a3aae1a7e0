// Identifier and digest texts as the agent and the engine write them: a run,
// idea or report id is exactly 32 lower-case hexadecimal digits; a SHA-256
// text is brought to its 64 lower-case digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::mcp {

namespace config {
bool is_id(std::string_view text);
}  // namespace config

namespace app {
// An optional "sha256:" prefix (exactly so written) is dropped; upper-case
// digits are lowered; anything but 64 hexadecimal digits then gives nothing.
std::optional<std::string> norm_sha(std::string_view text);
}  // namespace app

}  // namespace qv::mcp
