// The worker's one request line on standard input.
#pragma once

#include <expected>
#include <string>

namespace qv::worker {

// Reads up to and including the first line feed, or to the end of input, with
// no size limit; fails on a read error or bytes that are not UTF-8. Bytes past
// the line may be consumed: nothing reads them later but the orphan guard,
// which only waits for the end of input.
std::expected<std::string, int> read_request_line(int fd);

}  // namespace qv::worker
