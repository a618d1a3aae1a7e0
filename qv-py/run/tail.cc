#include "qv-py/run/tail.h"

#include "qv-json/scanner.h"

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
  std::string body = lossy_utf8(buf_);
  if (dropped_ == 0) return body;
  return "[... " + std::to_string(dropped_) + " earlier bytes dropped ...]\n" + body;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::size_t n = json::utf8_sequence_length(bytes, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace qv::parent
