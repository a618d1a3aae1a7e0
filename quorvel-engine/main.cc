// quorvel-engine: the research engine. No argument serves JSON-RPC lines on
// standard input and output; --version prints the version; --worker runs the
// Python worker; --worker-zygote the start-up process warm workers fork from.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "qv-json/debug_quote.h"
#include "qv-py/worker/warm/zygote.h"
#include "qv-py/worker/worker_main.h"
#include "qv-sys/blocking_pool.h"
#include "qv-sys/free_memory.h"
#include "qv-sys/version.h"
#include "quorvel-engine/core/diag.h"
#include "quorvel-engine/core/panic_report.h"
#include "quorvel-engine/methods/start_engine.h"
#include "quorvel-engine/rpc/serve.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--version") {
      fmt::print("quorvel-engine {}\n", qv::kVersion);
      return 0;
    }
    if (arg == "--worker") qv::worker::worker_main();
    if (arg == "--worker-zygote") return qv::worker::zygote_main(argv[1]);
    qv::diag(fmt::format("unknown argument {} (use --worker or --version)", qv::json::debug_quote(arg)));
    return 2;
  }

  // A large request's steps run on many threads one after the other: with a
  // heap each, every step's freed memory stayed resident beside the next's.
  // Four heaps keep the parallel parse as fast as with one a thread.
  qv::sys::share_heaps(4);
  // Blocks of a mebibyte and more (a large request's columns) are mapped on
  // their own, so that each goes back when freed rather than staying where
  // whatever ran at the same moment leaves it; a symbol's rows stay heaped.
  qv::sys::map_large_blocks(std::size_t{1} << 20);
  qv::panic_report::install();
  // A closed reader must show as a write error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto blocking = std::make_shared<qv::sys::BlockingPool>(qv::diag);
  // Held to the end, like everything the blocking threads may still use.
  auto engine = qv::methods::start_engine(blocking);
  qv::rpc::serve(STDIN_FILENO, STDOUT_FILENO, engine);

  // Blocking threads get 200 ms; whatever still runs is left behind, so the
  // process ends without running destructors under their feet.
  blocking->shutdown(std::chrono::milliseconds(200));
  engine->warm->end_all();
  std::fflush(stdout);
  std::_Exit(0);
}
