// qv-worker-host: the worker entry alone, for the worker's own tests and
// benchmarks; the engine program enters the same worker_main on `--worker`.
#include <cstring>

#include "qv-py/worker/worker_main.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--worker") == 0) return qv::worker::worker_main();
  return 2;
}
