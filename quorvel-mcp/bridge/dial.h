// Connecting to the bridge socket within a time limit, and the peer check:
// the peer's credentials must be known, its user ours and its process the
// one the bridge file names.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "qv-sys/fd.h"

namespace qv::mcp::bridge_client {

// One plain blocking connect, closed again at once: 0, or the errno of the
// failure (EINVAL for a path that cannot be dialled).
int connect_probe(const std::filesystem::path& socket);

// A connected blocking socket, or none (also for a path of 108 bytes or
// more, or one holding a NUL byte).
std::optional<sys::Fd> dial(const std::filesystem::path& socket, std::chrono::milliseconds wait);

bool peer_is(int socket, std::uint32_t uid, std::uint64_t pid);

}  // namespace qv::mcp::bridge_client
