// Independent parts of one review run on threads beside each other. Each
// thread has the analysis thread's stack, since the checks recurse as deep
// as the depth limits let nested code go; a number step's raise in a part
// counts as one on the calling thread, and an exception in a part is
// thrown again on the calling thread once every part has ended.
#pragma once

#include <cstddef>
#include <functional>

namespace qv {

// Runs part(0) on the calling thread and parts 1 to count - 1 each on a
// thread of its own, and returns when all have ended; a part whose thread
// cannot be had runs on the calling thread afterwards. Without `beside`,
// all run in order on the calling thread.
void run_parts(std::size_t count, bool beside, const std::function<void(std::size_t)>& part);

}  // namespace qv
