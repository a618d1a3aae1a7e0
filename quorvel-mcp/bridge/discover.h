// bridge_client::discover — finds the desktop app's bridge and decides, from
// the file system and one connect probe alone, whether it can be trusted.
// It never writes and keeps no state: each call reads the files afresh.
//
// In each run folder: "bridge.json" (pid, endpoint, protocol 1, token) and
// the socket "bridge.sock", both the user's and closed to others. A stale
// bridge of an app that has exited is nothing found, not a refusal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quorvel-mcp/bridge/env.h"
#include "quorvel-mcp/bridge/session_token.h"

namespace qv::mcp::bridge_client {

// A bridge token: 64 lowercase hexadecimal characters, wiped when dropped.
using Secret = SessionToken;

struct Target {
  std::filesystem::path socket;
  Secret token;
  std::uint64_t pid = 0;
  bool vouched = false;
};

enum class Refusal {
  folder_or_socket_not_ours,
  bridge_file_unusable,
  bridge_pid_unusable,
  app_not_answering,
  other_program_answers,
};

std::string_view refusal_name(Refusal reason);

struct Discovery {
  enum class State { nothing, refused, found } state = State::nothing;
  Refusal reason{};
  std::optional<Target> target;  // when found
};

Discovery discover(const Env& env);

}  // namespace qv::mcp::bridge_client

namespace qv::mcp::bridge {

// Whether the desktop app is open: its bridge is found, trusted or not.
bool app_open();

}  // namespace qv::mcp::bridge
