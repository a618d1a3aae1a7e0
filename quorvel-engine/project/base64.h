// Base64 of RFC 4648 section 4 with "=" padding, read strictly: canonical
// padding only, no set trailing bits, no white space or other characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::checkpoint {

std::string encode_base64(std::string_view bytes);
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace qv::checkpoint
