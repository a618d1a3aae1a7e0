// quorvel-mcp: the agent tool server, a Model Context Protocol server on
// standard input and output that carries the lab's work to its own engine.
#include <cstdio>
#include <cstdlib>

#include "quorvel-mcp/mcp/startup.h"

int main() {
  const int status = qv::mcp::run();
  std::fflush(stdout);
  // Request threads may still wait on a stopped engine; none of them may run
  // destructors under the others' feet.
  std::_Exit(status);
}
