// Reads newline-ended lines from a descriptor through an 8 KiB buffer, with a
// cap: a longer line is dropped as it streams in, so memory stays bounded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::sys {

struct LineSink {
  std::function<void(std::string_view line)> line;
  std::function<void()> too_long;  // an over-long line has ended
  // The buffer's lines are all handled and the reader is about to wait for
  // more input (or has reached its end).
  std::function<void()> drained;
};

// Reads to the end of input; an unfinished last line counts as a line.
// Returns the errno of a read error, or 0 at end of input.
int read_lines(int fd, std::size_t cap, const LineSink& sink);

}  // namespace qv::sys
