// SHA-256 as lowercase hexadecimal, over bytes or streamed from a descriptor.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv::digest {

std::string sha256_hex(std::string_view bytes);

// Reads the descriptor from its current offset to its end; the error is the
// read's errno.
std::expected<std::string, int> sha256_hex_of_fd(int fd);

}  // namespace qv::digest
