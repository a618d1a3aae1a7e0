// The kept end of one output stream of a worker: at most 65,536 bytes and the
// count of bytes dropped from the front, shared by the run and its drain.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::parent {

class Tail {
 public:
  static constexpr std::size_t kKeep = 65536;

  void append(std::string_view chunk);
  // UTF-8 with invalid bytes replaced; after drops, "[... N earlier bytes dropped ...]\n" first.
  std::string text() const;

 private:
  mutable std::mutex mu_;  // the tail lock
  std::string buf_;
  std::uint64_t dropped_ = 0;
};

}  // namespace qv::parent
