/*
 * Runs one connection on two detached threads: the writer drains out_ into the socket, and the
 * reader parses incoming lines and hands each reply to the Waiter stored under its id. A request's
 * waiter has to be inserted before its line is enqueued, or a quick reply finds no entry and is
 * discarded. The table, the queue and each waiter have their own mutex, and no two of them are
 * held at once here. However the link ends, the reader does the final cleanup and releases the
 * waiters that are left.
 */
#include "quorvel-mcp/bridge/link.h"

#include <sys/socket.h>

#include <thread>
#include <utility>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-sys/os.h"
#include "qv-sys/utf8.h"

namespace qv::mcp::bridge_client {
namespace {

// Takes 0 and up in either integer kind. A negative number, a fraction or a string gives none, and
// the callers then ignore the line.
std::optional<std::uint64_t> request_id(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Value::Kind::int64 && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
  if (v->kind() == json::Value::Kind::uint64) return v->as_uint64();
  return std::nullopt;
}

}  // namespace

void Waiter::wake() {
  // Holding mu keeps the wake from falling between a sleeper's check of its condition and its
  // going to sleep.
  std::lock_guard lock(mu);
  cv.notify_all();
}

Link::Link(sys::Fd socket, Secret token, std::uint64_t pid, bool bound, bool delegation, const Env& env,
           std::shared_ptr<SessionPort> session)
    : socket_(std::move(socket)),
      token_(std::move(token)),
      pid_(pid),
      bound_(bound),
      delegation_(delegation),
      env_(env),
      session_(std::move(session)) {}

Link::~Link() = default;

// Each thread holds a shared reference, so the Link lives until both loops have returned, and
// dropping the outside references does not end it. The Link must already be owned by a shared_ptr,
// since shared_from_this() throws otherwise.
void Link::start(SocketLines lines) {
  std::thread([self = shared_from_this()] { self->write_loop(); }).detach();
  std::thread([self = shared_from_this(), lines = std::move(lines)]() mutable { self->read_loop(std::move(lines)); })
      .detach();
}

// A closed link matches no target, even when pid and token are the same.
bool Link::same_app(const Target& target) const {
  return !closed_.cancelled() && pid_ == target.pid && token_.bytes() == target.token.bytes();
}

bool Link::insert(std::uint64_t id, std::shared_ptr<Waiter> waiter) {
  std::lock_guard lock(table_mu_);
  if (waiters_.size() >= kMaxWaiters) return false;
  // Ids must be unique, as next_id() makes them: emplace keeps an entry that is already there.
  waiters_.emplace(id, std::move(waiter));
  return true;
}

void Link::remove(std::uint64_t id) {
  std::lock_guard lock(table_mu_);
  waiters_.erase(id);
}

// True means queued, not written: a later write failure shows only through closed() and the
// dropped waiters.
bool Link::enqueue(std::string line) {
  {
    std::lock_guard lock(out_mu_);
    if (out_closed_ || out_.size() >= kQueueLines) return false;
    out_.push_back(std::move(line));
  }
  out_cv_.notify_one();
  return true;
}

// The id sits inside params and not at the top level, so this is a notification that needs no
// waiter. The cancelled request's own waiter stays in the table.
void Link::try_cancel(std::uint64_t id) {
  (void)enqueue(json::write(json::Object{
      {"jsonrpc", "2.0"}, {"method", "$/cancel"}, {"params", json::Object{{"id", id}}}}));
}

// May run more than once, as read_loop() calls it again on its way out. The socket is shut down
// but not closed here, so its descriptor number cannot be reused while either thread still works
// with it.
void Link::close() {
  closed_.cancel();
  {
    std::lock_guard lock(out_mu_);
    out_closed_ = true;
  }
  out_cv_.notify_all();
  // Wakes the reader out of its read.
  ::shutdown(socket_.get(), SHUT_RDWR);
}

void Link::write_loop() {
  while (true) {
    std::string line;
    {
      std::unique_lock lock(out_mu_);
      out_cv_.wait(lock, [&] { return out_closed_ || !out_.empty(); });
      // Checked before the queue is looked at, so lines still waiting when the link closes are
      // dropped unsent.
      if (out_closed_) break;
      line = std::move(out_.front());
      out_.pop_front();
    }
    // From here on the lock is released, so a slow socket does not hold up enqueue().
    line.push_back('\n');
    if (!sys::os().write_all(socket_.get(), line)) {
      // Firing closed_ ends the reader's blocked read through the hook set in read_loop(), and the
      // reader then runs close() and the cleanup.
      closed_.cancel();
      break;
    }
  }
  ::shutdown(socket_.get(), SHUT_WR);
}

void Link::read_loop(SocketLines lines) {
  // Needed for the writer's failure path, which fires closed_ without calling close().
  auto closed_wake = closed_.on_cancel([fd = socket_.get()] { ::shutdown(fd, SHUT_RD); });
  while (!closed_.cancelled()) {
    auto line = lines.next();
    if (!line) break;
    on_line(*line);
  }
  close();
  std::map<std::uint64_t, std::shared_ptr<Waiter>> left;
  {
    std::lock_guard lock(table_mu_);
    // Emptying the table in one swap lets each waiter be locked below without table_mu_ held.
    // Answered requests were already erased by on_line(), so just the unanswered ones are marked
    // dropped.
    left.swap(waiters_);
  }
  for (auto& [id, waiter] : left) {
    {
      std::lock_guard lock(waiter->mu);
      waiter->dropped = true;
    }
    waiter->cv.notify_all();
  }
  session_->connection_lost();
}

void Link::on_line(std::string_view line) {
  auto value = json::read(line);
  if (!value || !value->is_object()) return;
  const json::Value* method = value->find("method");
  const json::Value* result = value->find("result");
  const json::Value* error = value->find("error");
  if (method && method->is_string() && method->as_string() == replies::kProgressMethod) {
    if (!result && !error) {
      if (const json::Value* params = value->find("params")) on_progress(*params);
    }
    return;
  }
  const auto id = request_id(value->find("id"));
  // A reply carries exactly one of result and error. Anything else is ignored and leaves its
  // waiter in the table.
  if (!id || (result != nullptr) == (error != nullptr) || (error && !error->is_object())) return;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(table_mu_);
    if (auto it = waiters_.find(*id); it != waiters_.end()) {
      // The first reply takes the waiter out, so a second one with the same id finds nothing.
      waiter = std::move(it->second);
      waiters_.erase(it);
    }
  }
  if (!waiter) return;
  Outcome outcome = result ? Outcome(*result) : Outcome(std::unexpected(BridgeError::from_wire(*error)));
  {
    std::lock_guard lock(waiter->mu);
    if (!waiter->outcome) waiter->outcome.emplace(std::move(outcome));
  }
  waiter->cv.notify_all();
}

void Link::on_progress(const json::Value& params) {
  if (!params.is_object()) return;
  const auto id = request_id(params.find("id"));
  if (!id) return;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(table_mu_);
    if (auto it = waiters_.find(*id); it != waiters_.end()) waiter = it->second;
  }
  if (!waiter) return;
  std::shared_ptr<ProgressChannel> relay;
  {
    std::lock_guard lock(waiter->mu);
    ++waiter->progress_seen;
    // The count above goes on past the limit: notice 1001 still raises progress_seen and wakes the
    // caller, but relay stays null and nothing is pushed.
    if (waiter->relayed < kMaxRelayed) {
      ++waiter->relayed;
      relay = waiter->relay;
    }
  }
  waiter->cv.notify_all();
  if (!relay) return;
  // A notice it cannot read still showed the request alive, but is not relayed.
  auto notice = replies::ProgressNotice::from_json(params);
  if (!notice) return;
  notice->message = std::string(sys::first_chars(notice->message, kProgressChars));
  relay->push(std::move(*notice));
}

}  // namespace qv::mcp::bridge_client
