/*
 * Gets an idea's shot from the engine and waits for its grade. Both entry points run through
 * answered, which finds the project, starts the heartbeat, takes a first state of the shot and
 * hands it to wait_shot unless the engine has already waited. confirm asks confirm.result first
 * and goes on to spend only when that reports no shot or the method is missing. Waits share the
 * session's by_idea table, where a newer wait for the same idea cancels the older one.
 */
#include "quorvel-mcp/tools/confirm_wait.h"

#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include "quorvel-mcp/core/chars.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/errors/confirm_errors.h"
#include "quorvel-mcp/tools/agent_slot.h"
#include "quorvel-mcp/tools/beat.h"
#include "quorvel-mcp/tools/code_review.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/tools/review/paths.h"
#include "quorvel-mcp/tools/run_lines.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools::confirm_wait {
namespace {

using lenient::member;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<json::Value, ToolError>;

// Longest pause between two polls; wait_shot shortens it to the time left.
constexpr auto kMaxGap = std::chrono::seconds(5);

// The engine's progress of one call handed on to its heartbeat, which takes
// the first deadline among the texts.
class ToBeat {
 public:
  // A beat without a status leaves the channel null and starts no thread, so the engine call then
  // carries no progress channel.
  explicit ToBeat(const beat::Beat& beat) {
    if (!beat.status()) return;
    channel_ = std::make_shared<ProgressChannel>();
    forwarder_ = std::thread([channel = channel_, status = beat.status()] {
      while (auto item = channel->pop()) status->push(std::move(*item));
    });
  }
  ToBeat(const ToBeat&) = delete;
  ToBeat& operator=(const ToBeat&) = delete;
  // The channel is closed before the join because the thread leaves its loop only when pop yields
  // nothing. Without a channel no thread was started, and joining it would throw.
  ~ToBeat() {
    if (!channel_) return;
    channel_->close();
    forwarder_.join();
  }
  const std::shared_ptr<ProgressChannel>& channel() const { return channel_; }

 private:
  std::shared_ptr<ProgressChannel> channel_;
  std::thread forwarder_;
};

// One wait's place in the session's table: it takes over from the idea's
// older wait and leaves only its own entry behind it.
class WaitTurn {
 public:
  WaitTurn(ConfirmWaits& waits, std::string idea, const sys::CancelToken& parent)
      : waits_(waits), idea_(std::move(idea)), ticket_(++waits.tickets) {
    // Cancelling the call cancels this wait, but not the reverse. A takeover cancels token_ alone,
    // which is how wait_shot tells the two apart.
    parent_ = parent.on_cancel([token = token_] { token.cancel(); });
    std::optional<sys::CancelToken> older;
    {
      std::lock_guard lock(waits_.mu);
      auto [at, fresh] = waits_.by_idea.try_emplace(idea_, ConfirmWaits::Entry{ticket_, token_});
      if (!fresh) {
        older = at->second.token;
        at->second = ConfirmWaits::Entry{ticket_, token_};
      }
    }
    // Done after the lock is released, so nothing set off by the cancel runs while mu is held.
    if (older) older->cancel();
  }
  WaitTurn(const WaitTurn&) = delete;
  WaitTurn& operator=(const WaitTurn&) = delete;
  ~WaitTurn() {
    std::lock_guard lock(waits_.mu);
    auto at = waits_.by_idea.find(idea_);
    // The ticket guards a successor's entry: if wait 7 was replaced by wait 8, wait 7 finds ticket
    // 8 here and leaves it for wait 8 to erase.
    if (at != waits_.by_idea.end() && at->second.ticket == ticket_) waits_.by_idea.erase(at);
  }
  const sys::CancelToken& token() const { return token_; }

 private:
  ConfirmWaits& waits_;
  const std::string idea_;
  const std::uint64_t ticket_;
  sys::CancelToken token_;
  sys::CancelToken::Registration parent_;
};

// Reads an unsigned decimal with white space trimmed by code point at both ends and at most one
// leading plus. Empty text, a minus sign, inner blanks and overflow all give nothing.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  const std::vector<char32_t> points = text::code_points(text);
  std::size_t begin = 0, end = points.size();
  while (begin < end && text::white_space(points[begin])) ++begin;
  while (end > begin && text::white_space(points[end - 1])) --end;
  std::string digits;
  for (std::size_t i = begin; i < end; ++i) {
    // Without this test the cast to char could turn a foreign character into a digit: U+0131 would
    // become 0x31, which is '1'.
    if (points[i] > 0x7f) return std::nullopt;
    digits += static_cast<char>(points[i]);
  }
  // from_chars accepts no plus sign, so one is dropped; in "++45" the second one then fails the
  // digit test.
  if (digits.starts_with('+')) digits.erase(0, 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Only digits are left by now, so what fails here is a value too large for 64 bits.
  if (error != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
  return value;
}

json::Value confirm_params(std::string_view idea, std::string_view run, const std::string& root, std::string file,
                           std::string sha, const std::vector<app::CodeFile>& approved) {
  json::Object modules;
  for (const app::CodeFile& f : approved) modules.set(f.path, f.sha256);
  return json::Object{{"idea_id", idea},
                      {"run_id", run},
                      {"file", std::move(file)},
                      {"root", root},
                      {"expected_sha256", std::move(sha)},
                      {"module_sha256", std::move(modules)},
                      {"runtime_outside_project", true}};
}

// Keeps the peer but swaps in the given cancel token and the forwarding channel, so the engine's
// progress reaches the heartbeat.
Call with_progress(const Call& call, const ToBeat& to_beat, const sys::CancelToken& cancel) {
  return Call{call.peer, cancel, to_beat.channel()};
}

// A call's first answer of the shot.
struct Opened {
  bool waited;  // confirm.run answers only once the grade is known
  Shot shot;
};
using Opening = std::expected<Opened, ToolError>;

// Spends the idea's shot on the run.
Opening spend(Lab& lab, const std::string& idea, const std::string& run, const std::string& root,
              bool result_unknown, const Call& call) {
  // The slot is held from before the journal is read until the engine has answered; an early
  // return gives it up with the optional.
  auto taken = agent_slot(lab);
  if (!taken) return std::unexpected(std::move(taken.error()));
  std::optional<AgentSlot> slot(std::move(*taken));
  auto lines = run_ref::lines_of(lab, root, run, run_ref::Lines::first_page, call);
  if (!lines) return std::unexpected(std::move(lines.error()));
  const json::Value& line = lines->back();
  const auto hash = lenient::text(member(line, "code_hash"));
  const auto sha = hash ? app::norm_sha(*hash) : std::nullopt;
  const auto file = lenient::text(member(line, "file"));
  // An unreadable hash or an absent or empty file name ends the call here, before confirm.start or
  // confirm.run is sent.
  if (!sha || !file || file->empty()) {
    return std::unexpected(ToolError::make("run_not_in_idea",
                                           "The run's journal line has no strategy file or code hash.",
                                           "Confirm a run that lab_backtest made with this idea."));
  }
  auto approved = code_to_approve(root, *file, *sha, call);
  if (!approved) return std::unexpected(std::move(approved.error()));
  json::Value params = confirm_params(idea, run, root, strategy_rel(root, *file), *sha, *approved);

  // An engine without confirm.result could not be polled after confirm.start, so confirm.run,
  // which waits by itself, is used at once.
  bool waited = result_unknown;
  auto answer = lab.engine(waited ? "confirm.run" : "confirm.start", params, &call);
  // Only a missing method is retried, since then no shot was started; after any other error a
  // second request could spend the shot twice. The first call takes params unmoved because this
  // one may need them.
  if (!answer && !waited && method_missing(answer.error())) {
    waited = true;
    answer = lab.engine("confirm.run", std::move(params), &call);
  }
  // Released here so that the polling in wait_shot does not occupy the slot.
  slot.reset();
  if (!answer) return std::unexpected(confirm_error(std::move(answer.error())));
  return Opened{waited, shot_state(std::move(*answer))};
}

std::expected<Shot, ToolError> wait_shot(Shot shot, Lab& lab, const std::string& idea, const std::string& root,
                                         const Call& call, const ToBeat& to_beat) {
  // A finished shot returns before a WaitTurn exists and so disturbs no other wait for the idea.
  if (shot.state != State::running) return shot;
  auto bridge = lab.bridged();
  const std::uint64_t length = wait_length(bridge && *bridge, std::getenv("QUORVEL_CONFIRM_WAIT_S"));
  const auto deadline = Clock::now() + std::chrono::seconds(length);
  WaitTurn turn(lab.confirm_waits(), idea, call.cancel);
  const Call polling = with_progress(call, to_beat, turn.token());
  for (;;) {
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    if (left == Clock::duration::zero() || turn.token().cancelled()) return shot;
    // Rounds down, so the poll never asks for more than the time left; with 0.4 seconds to go
    // wait_s is 0.
    const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
    auto answer = lab.engine("confirm.result", result_params(idea, seconds, root), &polling);
    if (!answer) {
      // A cancelled turn under a live call means a newer wait took over, so the failed poll is no
      // error and the last known state is returned. If the call itself was cancelled, the error
      // goes out.
      if (turn.token().cancelled() && !call.cancel.cancelled()) return shot;
      return std::unexpected(confirm_error(std::move(answer.error())));
    }
    Shot now = shot_state(std::move(*answer));
    if (now.state != State::running) return now;
    shot = std::move(now);
    // Keeps an engine that answers "running" at once from being polled in a tight loop. With 100
    // seconds left the pause is up to 5, with 3 left up to 3.
    turn.token().wait_until(Clock::now() + std::min<Clock::duration>(deadline - Clock::now(), kMaxGap));
  }
}

// What both tools share: the project, a heartbeat for the whole call, the
// first answer (a shot to wait for, or one confirm.run already waited for)
// and the wait.
template <typename First>
Outcome answered(Lab& lab, const std::string& idea, const Call& call, First first) {
  auto root = lab.project(call);
  if (!root) return std::unexpected(std::move(root.error()));
  // The beat is declared before to_beat and so destroyed after it: the forwarding thread is joined
  // while the beat still exists.
  beat::Beat beat = beat::heartbeat(call.progress);
  ToBeat to_beat(beat);
  auto opened = first(*root, with_progress(call, to_beat, call.cancel));
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->waited) return shot_reply(opened->shot);
  auto shot = wait_shot(std::move(opened->shot), lab, idea, *root, call, to_beat);
  if (!shot) return std::unexpected(std::move(shot.error()));
  return shot_reply(*shot);
}

}  // namespace

// Running is the default for whatever is not clearly finished. A grade counts only when there is
// no status member, so a status of 1 beside a grade is still running.
Shot shot_state(json::Value reply) {
  State state = State::running;
  if (reply.is_object()) {
    const json::Value* status = member(reply, "status");
    if (!status && member(reply, "grade")) state = State::graded;
    if (status && lenient::text(status) == "stalled") state = State::stalled;
  }
  return Shot{state, std::move(reply)};
}

// A value out of range is replaced by the default, not clamped: without the bridge 29 gives 1900,
// not 30.
std::uint64_t wait_length(bool bridged, const char* env) {
  const std::uint64_t fallback = bridged ? 270 : 1900;
  if (!env) return fallback;
  const auto value = whole_number(env);
  return value && *value >= 30 && *value <= 1900 ? *value : fallback;
}

// wait_s is 0 for the first look at a shot and the whole seconds left for each poll.
json::Value result_params(std::string_view idea, std::uint64_t wait_s, const std::string& root) {
  return json::Object{{"idea_id", idea}, {"wait_s", wait_s}, {"root", root}};
}

Outcome confirm_result(Lab& lab, const std::string& idea, const Call& call) {
  return answered(lab, idea, call, [&](const std::string& root, const Call& engine_call) -> Opening {
    auto answer = lab.engine("confirm.result", result_params(idea, 0, root), &engine_call);
    if (!answer) return std::unexpected(confirm_error(std::move(answer.error())));
    return Opened{false, shot_state(std::move(*answer))};
  });
}

Outcome confirm(Lab& lab, const std::string& idea, const std::string& run, const Call& call) {
  return answered(lab, idea, call, [&](const std::string& root, const Call& engine_call) -> Opening {
    auto existing = lab.engine("confirm.result", result_params(idea, 0, root), &engine_call);
    if (existing) return Opened{false, shot_state(std::move(*existing))};  // the idea has its shot: nothing is spent
    const ToolError& error = existing.error();
    const bool unknown = method_missing(error);
    // Just these answers show that there is no shot, or that the engine cannot tell. Any other
    // failure leaves the question open, so it is returned and nothing is spent.
    if (!unknown && error.kind != "idea_not_found" && error.kind != "no_shot") {
      return std::unexpected(confirm_error(std::move(existing.error())));
    }
    return spend(lab, idea, run, root, unknown, engine_call);
  });
}

}  // namespace qv::mcp::tools::confirm_wait
