/*
 * Gathers prefix, text and newline in one string before the write, whose result is ignored.
 */
#include "quorvel-mcp/mcp/diag.h"

#include <unistd.h>

#include <string>

#include "qv-sys/os.h"

namespace qv::mcp {

void diag(std::string_view text) {
  std::string line = "quorvel-mcp: ";
  line += text;
  line += '\n';
  (void)sys::os().write_all(STDERR_FILENO, line);
}

}  // namespace qv::mcp
