// One request to a running engine child, and the reader of its output.
//
// A request puts its waiter in the table, queues its line and waits for the
// answer; when its tool call is cancelled it queues one `$/cancel` and goes on
// waiting, since the engine still answers the request once. The reader hands
// each answer to its own request only, relays progress in the engine's order,
// and fails every waiter when the engine's output ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "qv-sys/cancel.h"
#include "quorvel-mcp/gateway/waiters.h"

namespace qv::mcp::child {

Outcome request(const Conn& conn, std::string_view method, json::Value params, std::uint64_t id,
                const sys::CancelToken* cancel, std::shared_ptr<ProgressChannel> progress);

// Reads to the end of the engine's output (lines of any length); sets stopped
// before failing the waiters that remain.
void read_loop(int stdout_fd, Waiters& waiters, std::atomic<bool>& stopped);

}  // namespace qv::mcp::child
