// The hello over a fresh connection: the bridge token, protocol 1, who we
// are and, once per session, the session token. What the answer says of the
// binding moves the session; an offered token is spent whatever happens.
#pragma once

#include <chrono>
#include <optional>

#include "qv-sys/fd.h"
#include "quorvel-mcp/bridge/discover.h"
#include "quorvel-mcp/bridge/session.h"
#include "quorvel-mcp/bridge/socket_lines.h"

namespace qv::mcp::bridge_client {

struct Hello {
  enum class Outcome { linked, retry_later, refused, failed } outcome = Outcome::failed;
  bool bound = false;
  bool delegation = false;
  std::chrono::milliseconds retry_after{0};
};

Hello handshake(int socket, SocketLines& lines, const Target& target, std::string_view version, SessionPort& session,
                std::chrono::milliseconds hello_wait);

}  // namespace qv::mcp::bridge_client
