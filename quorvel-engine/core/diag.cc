/*
 * Writes a prefixed line to standard error, carrying on after a short write and giving up silently
 * on errors other than EINTR.
 */
#include "quorvel-engine/core/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv {

void diag(std::string_view text) {
  std::string line = "quorvel-engine: ";
  line += text;
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qv
