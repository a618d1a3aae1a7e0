// Peer — the client's end of standard output. Every message goes out whole,
// as one compact line with members in name order, under one lock, so lines
// of concurrent requests never mix. A closed output is not an error here: the
// session ends when the client closes its input.
#pragma once

#include <mutex>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp {

class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}

  // False when the message could not be written.
  bool send(const json::Value& message);
  bool notify(std::string_view method, json::Value params);
  bool reply(const json::Value& id, json::Value result);
  bool refuse(const json::Value& id, std::int64_t code, std::string_view message, const json::Value* data = nullptr);

 private:
  const int fd_;
  std::mutex mu_;
};

}  // namespace qv::mcp
