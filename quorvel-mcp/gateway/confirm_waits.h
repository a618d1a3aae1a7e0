// The session's confirmation waits: one current wait per idea, so that a
// newer wait for an idea ends the older one. Every wait has its own ticket.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qv-sys/cancel.h"

namespace qv::mcp::tools::confirm_wait {

struct ConfirmWaits {
  struct Entry {
    std::uint64_t ticket = 0;
    sys::CancelToken token;
  };
  std::atomic<std::uint64_t> tickets{0};
  std::mutex mu;  // held only while one entry is read or changed
  std::map<std::string, Entry> by_idea;
};

}  // namespace qv::mcp::tools::confirm_wait
