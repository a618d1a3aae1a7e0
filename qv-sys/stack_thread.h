// qv::sys::run_on_stack_thread — one job on a named thread of its own with a
// stack of a chosen size, joined before the call returns.
//
// For work whose recursion depth is bounded only by large limits (the static
// reviewer's parse and rules), so that it never meets the caller's stack.
// The job's exceptions stay on its thread: the call reports them as
// `panicked`. A thread that cannot be started gives the system's error text.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace qv::sys {

enum class ThreadEnd { finished, panicked };

// name: at most 15 bytes (the kernel's limit), shown in ps and debuggers.
std::expected<ThreadEnd, std::string> run_on_stack_thread(const char* name, std::size_t stack_bytes,
                                                          const std::function<void()>& job);

}  // namespace qv::sys
