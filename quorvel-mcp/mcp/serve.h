// The Model Context Protocol over standard input and output: one JSON-RPC
// message a line (lines over 8 MiB are dropped and reading goes on), the
// initialisation exchange first, then every request on its own thread with its
// own cancellation token, which notifications/cancelled cancels.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "quorvel-mcp/mcp/lab_server.h"

namespace qv::mcp {

inline constexpr std::size_t kMaxLine = 8388608;

// Serves until the client closes its input. The error: the client did not
// initialise, and why.
std::expected<void, std::string> serve(int in_fd, int out_fd, LabServer& server);

}  // namespace qv::mcp
