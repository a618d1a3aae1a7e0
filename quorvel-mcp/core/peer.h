// Peer — the client's end of standard output. Every message goes out whole,
// as one compact line with members in name order, under one lock, so lines
// of concurrent requests never mix. A closed output is not an error here: the
// session ends when the client closes its input.
//
// It also carries the server's own requests to the client (the roots
// request): each waits for its answer, which the serve loop hands over, or
// for its time limit; and it keeps what the client said of itself when it
// initialised.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp {

// The client's initialize request, as far as the server uses it.
struct ClientInfo {
  bool known = false;  // the request carried clientInfo
  std::string name;
  bool roots = false;  // it declared the roots capability
};

class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}

  // False when the message could not be written.
  bool send(const json::Value& message);
  bool notify(std::string_view method, json::Value params);
  bool reply(const json::Value& id, json::Value result);
  bool refuse(const json::Value& id, std::int64_t code, std::string_view message, const json::Value* data = nullptr);

  // The client's result, or nothing for an error answer, a failed send or
  // no answer within the limit.
  std::optional<json::Value> request(std::string_view method, json::Value params, std::chrono::milliseconds limit);
  // An answer from the client; one to no waiting request is dropped.
  void deliver(const json::Value& message);

  void set_client(ClientInfo info);
  ClientInfo client() const;

 private:
  struct Waiting {
    bool answered = false;
    std::optional<json::Value> result;
  };

  const int fd_;
  std::mutex mu_;
  mutable std::mutex state_mu_;
  std::condition_variable answered_;
  std::map<std::int64_t, Waiting> waiting_;
  std::int64_t next_id_ = 1;
  ClientInfo client_;
};

}  // namespace qv::mcp
