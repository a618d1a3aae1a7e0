// The worker's end when its engine goes: the engine keeps the worker's
// standard input open for the whole run, so its end means the engine is gone.
#pragma once

namespace qv::worker {

// Ends the process at once with status 65: no exit handlers, no flushing.
[[noreturn]] void exit_now();

// A detached thread that reads standard input and calls exit_now() at its
// end or on a read error. A thread that cannot be started aborts the worker.
void start_orphan_guard();

}  // namespace qv::worker
