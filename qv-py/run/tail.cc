#include "qv-py/run/tail.h"

#include "qv-sys/utf8.h"

namespace qv::parent {

void Tail::append(std::string_view chunk) {
  std::lock_guard lock(mu_);
  buf_.append(chunk);
  if (buf_.size() > kKeep) {
    std::size_t excess = buf_.size() - kKeep;
    buf_.erase(0, excess);
    dropped_ += excess;
  }
}

std::string Tail::text() const {
  std::lock_guard lock(mu_);
  std::string body = sys::lossy_utf8(buf_, sys::Replace::each_byte);
  if (dropped_ == 0) return body;
  return "[... " + std::to_string(dropped_) + " earlier bytes dropped ...]\n" + body;
}

}  // namespace qv::parent
