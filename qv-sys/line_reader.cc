/*
 * Splits what read() delivers at newlines and hands the lines to the sink on the caller's thread,
 * carrying an unfinished line over from one buffer to the next.
 */
#include "qv-sys/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::sys {

int read_lines(int fd, std::size_t cap, const LineSink& sink) {
  char buf[8192];
  std::string line;
  bool overflow = false;
  while (true) {
    // Also runs before the first read and after an interrupted one, so it can come with no line in
    // between.
    if (sink.drained) sink.drained();
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* seg_end = nl ? nl : end;
      std::size_t seg = static_cast<std::size_t>(seg_end - p);
      if (!overflow) {
        // The newline isn't counted: with a cap of 10, ten bytes pass and an eleventh drops the
        // line.
        if (line.size() + seg > cap) {
          overflow = true;
          std::string().swap(line);
        } else {
          line.append(p, seg);
        }
      }
      if (!nl) break;
      if (overflow) {
        sink.too_long();
        overflow = false;
      } else {
        sink.line(line);
        if (line.capacity() > 65536) std::string().swap(line);  // give back a big line's memory
        line.clear();
      }
      p = nl + 1;
    }
  }
  if (overflow) {
    sink.too_long();
  } else if (!line.empty()) {
    sink.line(line);
  }
  if (sink.drained) sink.drained();
  return 0;
}

}  // namespace qv::sys
