// Call — the context of one protocol request, handed to the tool handlers and
// through them to every engine request: the client connection (for
// notifications), the request's cancellation token and, for a tool call that
// asked for progress, the channel its progress travels in.
#pragma once

#include <memory>

#include "qv-sys/cancel.h"
#include "quorvel-mcp/core/progress.h"

namespace qv::mcp {

class Peer;

struct Call {
  std::shared_ptr<Peer> peer;
  sys::CancelToken cancel;
  std::shared_ptr<ProgressChannel> progress;  // null without a progress token
};

}  // namespace qv::mcp
