// The agent's client at the far end of a pipe, for one test: it reads the
// server's requests and answers roots/list with the given roots (or never,
// when `answers` is false).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "qv-json/reader.h"
#include "qv-sys/fd.h"
#include "qv-sys/line_reader.h"
#include "quorvel-mcp/core/peer.h"

namespace qv::mcp::testing {

// A client on the far end of a pipe: it reads the server's requests and
// answers roots/list with the given roots (or never, when `answers` is false).
class FakeClient {
 public:
  FakeClient(json::Array roots, bool answers) : roots_(std::move(roots)), answers_(answers) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end_ = sys::Fd(fds[0]);
    write_end_ = sys::Fd(fds[1]);
    peer = std::make_shared<Peer>(write_end_.get());
    peer->set_client(ClientInfo{.known = true, .name = "test", .roots = true});
    reader_ = std::thread([this] {
      sys::read_lines(read_end_.get(), 1 << 20,
                      sys::LineSink{.line =
                                        [this](std::string_view line) {
                                          ++requests;
                                          auto message = json::read(line);
                                          if (!answers_ || !message) return;
                                          peer->deliver(json::Object{{"id", *message->find("id")},
                                                                     {"result", json::Object{{"roots", roots_}}}});
                                        },
                                    .too_long = [] {},
                                    .drained = nullptr});
    });
  }
  ~FakeClient() {
    write_end_ = sys::Fd();
    reader_.join();
  }

  std::shared_ptr<Peer> peer;
  std::atomic<int> requests{0};

 private:
  json::Array roots_;
  bool answers_;
  sys::Fd read_end_, write_end_;
  std::thread reader_;
};

}  // namespace qv::mcp::testing
