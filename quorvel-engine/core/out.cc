/*
 * Carries finished lines from many threads to one file descriptor. Sending handles share a queue
 * and count themselves in it; a push appends under the queue's mutex and wakes a detached writer
 * thread, which takes the whole backlog at once and writes it outside the lock. Letting go of the
 * last handle closes the queue, and the writer then drains it and marks its shared state ended,
 * which is what wait_for watches.
 */
#include "quorvel-engine/core/out.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "qv-json/writer.h"
#include "quorvel-engine/core/diag.h"

namespace qv::core {

// `mu` guards the other fields. `closed` is never cleared, so a handle made after the count has
// reached zero has its lines dropped.
class ReplyQueue {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;
  std::size_t senders = 0;
  bool closed = false;
};

std::shared_ptr<ReplyQueue> make_reply_queue() { return std::make_shared<ReplyQueue>(); }

Out::Out(std::shared_ptr<ReplyQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mu);
  ++queue_->senders;
}

Out::Out(const Out& other) : Out(other.queue_) {}

// The count stays as it is: the handle changes owner, and the emptied source does nothing in
// release().
Out::Out(Out&& other) noexcept : queue_(std::move(other.queue_)) {}

Out::~Out() { release(); }

void Out::release() {
  if (!queue_) return;
  bool closing;
  {
    std::lock_guard lock(queue_->mu);
    closing = --queue_->senders == 0;
    if (closing) queue_->closed = true;
  }
  if (closing) queue_->cv.notify_all();
  // Makes a second release, such as the destructor's after an explicit call, a no-op, so a handle
  // is counted out once.
  queue_.reset();
}

void Out::push(std::string line) const {
  {
    std::lock_guard lock(queue_->mu);
    if (queue_->closed) return;
    queue_->lines.push_back(std::move(line));
  }
  queue_->cv.notify_one();
}

void Out::send(const json::Value& message) const { push(json::write(message)); }

void Out::push_all(std::vector<std::string>& lines) const {
  if (lines.empty()) return;
  {
    std::lock_guard lock(queue_->mu);
    if (!queue_->closed)
      for (auto& line : lines) queue_->lines.push_back(std::move(line));
  }
  // The caller's vector comes back empty even when a closed queue took nothing.
  lines.clear();
  queue_->cv.notify_one();
}

void Out::reply(const json::Value& id, const Result<>& result) const { push(reply_line(id, result)); }

std::string reply_line(const json::Value& id, const Result<>& result) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  json::write_to(line, id);
  if (result) {
    line += R"(,"result":)";
    json::write_to(line, *result);
  } else {
    line += R"(,"error":)";
    json::write_to(line, result.error().to_json());
  }
  line += '}';
  return line;
}

struct ReplyWriter::State {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
};

namespace {

// Writes everything, retrying interrupted and partial writes.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too; retrying it could loop forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReplyWriter::ReplyWriter(std::shared_ptr<ReplyQueue> queue, int fd) : state_(std::make_shared<State>()) {
  // The detached thread holds its own references to queue and state, so it may outlive the
  // ReplyWriter; `fd` is a plain number and must stay open until the writer ends.
  std::thread([queue = std::move(queue), fd, state = state_] {
    bool broken = false;
    std::deque<std::string> batch;
    std::string buffer;
    while (true) {
      {
        std::unique_lock lock(queue->mu);
        queue->cv.wait(lock, [&] { return !queue->lines.empty() || queue->closed; });
        if (queue->lines.empty()) break;  // closed and drained
        batch.swap(queue->lines);
      }
      // After a failed write the loop still empties the queue, so it does not grow while handles
      // keep sending.
      if (!broken) {
        // One write per batch: lines stay whole and in order, and pipelined
        // answers cost one system call between them.
        buffer.clear();
        for (auto& line : batch) {
          buffer += line;
          buffer += '\n';
        }
        if (!write_all(fd, buffer)) {
          broken = true;
          diag("output closed; dropping replies");
        }
      }
      batch.clear();
    }
    {
      std::lock_guard lock(state->mu);
      state->ended = true;
    }
    state->cv.notify_all();
  }).detach();
}

ReplyWriter::~ReplyWriter() = default;

bool ReplyWriter::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->ended; });
}

}  // namespace qv::core
