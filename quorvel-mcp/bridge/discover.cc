/*
 * Puts each run folder of an Env through check and folds the outcomes into one Discovery. check
 * reads the bridge file first, because the pid in it feeds the process probe. It then weighs that
 * probe against a real connect to the socket, and only afterwards looks at permissions and the
 * remaining members. That order lets the leftovers of an exited app end as nothing before loose
 * permissions or a bad token could make them a refusal.
 */
#include "quorvel-mcp/bridge/discover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "qv-json/reader.h"
#include "qv-sys/fd.h"
#include "qv-sys/utf8.h"
#include "quorvel-mcp/bridge/dial.h"

namespace qv::mcp::bridge_client {
namespace {

// A longer file is cut here, not refused for its size: lost trailing spaces do no harm, while a
// lost closing brace makes the JSON unreadable.
constexpr std::size_t kBridgeFileCap = 65536;
constexpr std::int64_t kMaxPid = 4194304;

using Outcome = Discovery;

Outcome refused(Refusal reason) { return Outcome{Outcome::State::refused, reason, std::nullopt}; }
Outcome nothing() { return Outcome{}; }

// The mask covers all group and other bits: 0700 and 0600 pass, while 0750 leaves 050 and fails.
bool closed_to_others(const struct stat& st, std::uint32_t uid) {
  return st.st_uid == uid && (st.st_mode & 077) == 0;
}

// The first 64 KiB of the file; bytes beyond are never read.
std::optional<std::string> read_head(const std::filesystem::path& path) {
  // The path may change after check's lstat: O_NOFOLLOW fails on a link put there since, and
  // O_NONBLOCK keeps the open from hanging on a FIFO.
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text(kBridgeFileCap, '\0');
  std::size_t got = 0;
  // One read may return less than asked for, so this goes on until end of file or a full buffer.
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// A JSON integer in [lo, hi]; fractions and negatives are refused.
std::optional<std::int64_t> integer_in(const json::Value* v, std::int64_t lo, std::int64_t hi) {
  if (!v || v->kind() != json::Value::Kind::int64) return std::nullopt;
  const std::int64_t n = v->as_int64();
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

Outcome check(const Candidate& candidate, const Env& env) {
  const auto file = candidate.dir / "bridge.json";
  struct stat file_st{};
  if (::lstat(file.c_str(), &file_st) != 0) return nothing();
  if (!S_ISREG(file_st.st_mode)) return refused(Refusal::folder_or_socket_not_ours);

  const auto text = read_head(file);
  if (!text || !sys::is_utf8(*text)) return refused(Refusal::bridge_file_unusable);
  auto value = json::read(*text);
  if (!value) return refused(Refusal::bridge_file_unusable);
  // An empty object or a non-object counts as a missing pid, not as an unusable file; the tests
  // hold this distinction.
  if (!value->is_object() || value->as_object().empty()) return refused(Refusal::bridge_pid_unusable);
  // The lower bound matters to the probe: kill takes 0 and negative numbers as process groups, not
  // as single processes.
  const auto pid = integer_in(value->find("pid"), 2, kMaxPid);
  if (!pid) return refused(Refusal::bridge_pid_unusable);

  const Image image = env.probe(static_cast<std::uint64_t>(*pid));
  const auto socket = candidate.dir / "bridge.sock";
  struct stat sock_st{};
  if (::lstat(socket.c_str(), &sock_st) != 0) {
    return image == Image::Gone ? nothing() : refused(Refusal::app_not_answering);
  }
  // The owner is compared before the connect, so a socket of another user is never dialled.
  if (!S_ISSOCK(sock_st.st_mode) || sock_st.st_uid != env.uid) return refused(Refusal::folder_or_socket_not_ours);

  // ECONNREFUSED means the socket file exists but nobody listens. A foreign process then counts as
  // stale too, since the pid may have been reused; on other errors only a gone process does.
  if (const int err = connect_probe(socket); err == ECONNREFUSED) {
    if (image != Image::Alive) return nothing();
    return refused(Refusal::app_not_answering);
  } else if (err != 0) {
    if (image == Image::Gone) return nothing();
    return refused(Refusal::app_not_answering);
  }
  // Something answers for a process that is gone or not ours.
  if (image == Image::Gone) return refused(Refusal::folder_or_socket_not_ours);
  if (image == Image::Foreign) return refused(Refusal::other_program_answers);

  struct stat dir_st{};
  // file_st is still the result of the lstat at the top, taken before the file was read.
  if (::lstat(candidate.dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode) || !closed_to_others(dir_st, env.uid) ||
      !closed_to_others(file_st, env.uid)) {
    return refused(Refusal::folder_or_socket_not_ours);
  }

  // A socket path that is not text cannot be named in the file, so then the
  // file must not name one.
  const auto* endpoint = value->find("endpoint");
  const std::string& socket_text = socket.native();
  if (sys::is_utf8(socket_text)) {
    // The endpoint must equal the path byte for byte; another spelling of the same file is
    // refused.
    if (!endpoint || !endpoint->is_string() || endpoint->as_string() != socket_text) {
      return refused(Refusal::bridge_file_unusable);
    }
  } else if (endpoint && endpoint->is_string()) {
    return refused(Refusal::bridge_file_unusable);
  }
  const auto* protocol = value->find("protocol");
  if (!protocol || protocol->kind() != json::Value::Kind::int64 || protocol->as_int64() != 1) {
    return refused(Refusal::bridge_file_unusable);
  }
  const auto* token = value->find("token");
  auto secret = token && token->is_string() ? Secret::make(token->as_string()) : std::nullopt;
  if (!secret) return refused(Refusal::bridge_file_unusable);
  return Outcome{Outcome::State::found, {}, Target{socket, std::move(*secret), static_cast<std::uint64_t>(*pid),
                                                   candidate.vouched}};
}

}  // namespace

std::string_view refusal_name(Refusal reason) {
  switch (reason) {
    case Refusal::folder_or_socket_not_ours: return "folder_or_socket_not_ours";
    case Refusal::bridge_file_unusable: return "bridge_file_unusable";
    case Refusal::bridge_pid_unusable: return "bridge_pid_unusable";
    case Refusal::app_not_answering: return "app_not_answering";
    case Refusal::other_program_answers: return "other_program_answers";
  }
  // Reached only by a value outside the enum, as the switch has no default.
  return "";
}

Discovery discover(const Env& env) {
  // Every candidate is checked; a refusal anywhere wins over a find, and a
  // dropped target wipes its token as it goes.
  std::optional<Outcome> first_refused;
  std::optional<Outcome> first_found;
  // The loop does not stop at a find, because a later folder may still refuse. Among several
  // refusals or several finds, the first in run_dirs order is kept.
  for (const Candidate& candidate : env.run_dirs) {
    Outcome outcome = check(candidate, env);
    if (outcome.state == Outcome::State::refused && !first_refused) first_refused = std::move(outcome);
    if (outcome.state == Outcome::State::found && !first_found) first_found = std::move(outcome);
  }
  if (first_refused) return std::move(*first_refused);
  if (first_found) return std::move(*first_found);
  return nothing();
}

}  // namespace qv::mcp::bridge_client

namespace qv::mcp::bridge {

bool app_open() {
  // A refusal counts as open, so a bridge file that cannot be parsed also gives true.
  return bridge_client::discover(bridge_client::Env::real()).state != bridge_client::Discovery::State::nothing;
}

}  // namespace qv::mcp::bridge
