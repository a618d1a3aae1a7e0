/*
 * Carries one request to the engine and its outcome back to the caller. request() runs on the
 * caller's thread and read_loop() on the engine's reader thread; they meet in the waiters table,
 * where the id ties an answer to its request. A waiter leaves with an answer, or with a failure
 * once the output ends.
 */
#include "quorvel-mcp/gateway/engine_request.h"

#include <limits>
#include <utility>

#include "qv-sys/line_reader.h"
#include "qv-sys/utf8.h"
#include "quorvel-mcp/gateway/request_line.h"

namespace qv::mcp::child {

Outcome request(const Conn& conn, std::string_view method, json::Value params, std::uint64_t id,
                const sys::CancelToken* cancel, std::shared_ptr<ProgressChannel> progress) {
  Waiter waiter{sys::Oneshot<Outcome>(), std::move(progress)};
  // Copied out before the waiter is moved into the table; both copies stand for the same one-time
  // reply.
  const auto reply = waiter.reply;
  const auto stopped = [] { return std::unexpected(EngineError::local("engine_stopped", kStoppedMessage)); };
  // The waiter goes in before the line goes out, or a quick answer could arrive with nobody
  // registered for it.
  if (!conn.waiters->put(id, std::move(waiter))) return stopped();
  if (!conn.lines->push(request_line(id, method, std::move(params)))) {
    conn.waiters->remove(id);
    return stopped();
  }
  const sys::CancelToken never;
  if (cancel) {
    if (auto outcome = reply.wait(*cancel)) return std::move(*outcome);
    // The push result is not needed: if the engine has stopped, the wait below ends through
    // fail_all().
    conn.lines->push(cancel_line(id));
  }
  if (auto outcome = reply.wait(never)) return std::move(*outcome);
  return stopped();
}

void read_loop(int stdout_fd, Waiters& waiters, std::atomic<bool>& stopped) {
  bool ended = false;
  const auto end = [&] {
    if (ended) return;
    ended = true;
    // Set before the waiters are failed: a caller woken by the failure may call again at once, and
    // conn() must not hand it the stopped engine.
    stopped.store(true);
    waiters.fail_all();
  };
  sys::read_lines(stdout_fd, std::numeric_limits<std::size_t>::max(),
                  sys::LineSink{.line =
                                    [&](std::string_view line) {
                                      // After a line that is not UTF-8 the rest is still read but
                                      // ignored.
                                      if (ended) return;
                                      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                                      // Text that is not UTF-8 means the engine's output cannot be trusted.
                                      if (!sys::is_utf8(line)) return end();
                                      auto read = read_engine_line(line);
                                      if (auto* p = std::get_if<Progress>(&read)) {
                                        waiters.progress(p->id, std::move(static_cast<ProgressItem&>(*p)));
                                      } else if (auto* a = std::get_if<Answer>(&read)) {
                                        waiters.answer(a->id, std::move(a->outcome));
                                      }
                                    },
                                .too_long = [] {},
                                .drained = nullptr});
  // Does nothing if a bad line already ended the run.
  end();
}

}  // namespace qv::mcp::child
