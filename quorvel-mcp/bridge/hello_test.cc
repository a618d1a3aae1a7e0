/*
 * Drives handshake() over a local socket pair and checks both the Hello it returns and the state
 * it leaves the session in. The answer is queued at the far end before the call, so a single
 * thread can play both sides, and that same end is read afterwards to see what was sent. The last
 * test uses Session alone and walks it through its states without a socket.
 */
#include "quorvel-mcp/bridge/hello.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-sys/fd.h"
#include "quorvel-mcp/bridge/session.h"
#include "quorvel-mcp/bridge/testdata/fake_app.h"

namespace qv::mcp::bridge_client {
namespace {

using namespace std::chrono_literals;

struct Said {
  Hello hello;
  std::string sent;
};

// One hello over a socket pair whose far end has the answer queued.
Said say_hello(session::Session& session, const std::string& answer) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  sys::Fd ours(pair[0]), theirs(pair[1]);
  // For an empty answer nothing is written, but theirs stays open, so our side meets silence
  // rather than end of file and the case runs into the 300ms wait.
  if (!answer.empty()) {
    EXPECT_GT(::write(theirs.get(), answer.data(), answer.size()), 0);
  }
  Target target{"/run/bridge.sock", *Secret::make(testing::kBridgeToken), 42, true};
  SocketLines lines(ours.get());
  Said said;
  said.hello = handshake(ours.get(), lines, target, "0.1.0", session, 300ms);
  char buf[4096];
  // Reads what handshake() left in the far end's buffer; a failed read or end of file becomes an
  // empty string, so the checks on sent still run.
  const ssize_t n = ::read(theirs.get(), buf, sizeof buf);
  said.sent.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return said;
}

std::expected<SessionToken, Unbound> a_token() { return *SessionToken::make(testing::kSessionToken); }

TEST(Hello, AnswersMoveTheLinkAndTheSession) {
  using O = Hello::Outcome;
  struct Case {
    std::string answer;
    O outcome;
    bool bound;
    bool delegation;
    std::chrono::milliseconds retry;
    // Read through delegation_allowed() and separate from the delegation member above: the second
    // case binds the session although its answer grants no delegation.
    bool session_bound;
  };
  // The retry cases pin the range of the wait: 0 becomes 1ms, 120000 becomes 60000ms, and a
  // fraction or a missing value falls back to 30000ms. A "bound" that is not a boolean still links
  // but counts as false, while a wrong id, a wrong protocol or an error next to a result fails the
  // hello.
  const Case cases[] = {
      {R"({"id":1,"result":{"protocol":1,"bound":true,"delegation":true}})"
       "\n",
       O::linked, true, true, 0ms, true},
      {R"({"id":1,"result":{"protocol":1,"bound":true}})"
       "\n",
       O::linked, true, false, 0ms, true},
      {R"({"id":1,"result":{"protocol":1,"bound":"yes"}})"
       "\n",
       O::linked, false, false, 0ms, false},
      {R"({"id":1,"result":{"protocol":2,"bound":true}})"
       "\n",
       O::failed, false, false, 0ms, false},
      {R"({"id":2,"result":{"protocol":1,"bound":true}})"
       "\n",
       O::failed, false, false, 0ms, false},
      {R"({"id":1,"error":{"code":-32040,"message":"no"}})"
       "\n",
       O::refused, false, false, 0ms, false},
      {R"({"id":1,"error":{"code":-32041,"data":{"retry_ms":0}}})"
       "\n",
       O::retry_later, false, false, 1ms, false},
      {R"({"id":1,"error":{"code":-32041,"data":{"retry_ms":120000}}})"
       "\n",
       O::retry_later, false, false, 60000ms, false},
      {R"({"id":1,"error":{"code":-32041,"data":{"retry_ms":1.5}}})"
       "\n",
       O::retry_later, false, false, 30000ms, false},
      {R"({"id":1,"error":{"code":-32041}})"
       "\n",
       O::retry_later, false, false, 30000ms, false},
      {R"({"id":1,"error":{"code":-32000},"result":{"protocol":1}})"
       "\n",
       O::failed, false, false, 0ms, false},
      {R"({"id":1,"error":{"code":-32099}})"
       "\n",
       O::failed, false, false, 0ms, false},
      {"not json\n", O::failed, false, false, 0ms, false},
      {"", O::failed, false, false, 0ms, false},  // no answer within the wait
  };
  for (const Case& c : cases) {
    // A session gives out its token once, so each case needs a fresh one.
    session::Session session(a_token());
    const Said said = say_hello(session, c.answer);
    EXPECT_EQ(said.hello.outcome, c.outcome) << c.answer;
    EXPECT_EQ(said.hello.bound, c.bound) << c.answer;
    EXPECT_EQ(said.hello.delegation, c.delegation) << c.answer;
    EXPECT_EQ(said.hello.retry_after, c.retry) << c.answer;
    EXPECT_EQ(session.delegation_allowed(), c.session_bound) << c.answer;
    // The token was offered, so it is spent whatever the answer.
    EXPECT_NE(said.sent.find(testing::kSessionToken), std::string::npos);
    // An answer that does not bind must leave the session unbound, not back at holding a token it
    // could offer again.
    EXPECT_EQ(session.unbound(), !c.session_bound) << c.answer;
  }
}

// This session starts unbound, so hello_params() has nothing to add; an answer that claims a
// binding nobody asked for must fail the hello instead of linking.
TEST(Hello, BoundWithoutAnOfferedTokenFails) {
  session::Session session(std::unexpected(Unbound::NoEnv));
  const Said said = say_hello(session, "{\"id\":1,\"result\":{\"protocol\":1,\"bound\":true}}\n");
  EXPECT_EQ(said.hello.outcome, Hello::Outcome::failed);
  EXPECT_EQ(said.sent.find("session_token"), std::string::npos);
}

TEST(Session, TheTokenIsOfferedOnceAndUnboundIsFinal) {
  session::Session session(a_token());
  auto first = session.hello_params();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find("session_token")->as_string(), testing::kSessionToken);
  // The first call moved the state to Sent, so the second finds no token.
  EXPECT_FALSE(session.hello_params());
  session.hello_answered(true);
  EXPECT_TRUE(session.delegation_allowed());
  session.hello_answered(false);  // only a sent binding moves on an answer
  EXPECT_TRUE(session.delegation_allowed());
  session.connection_lost();
  EXPECT_TRUE(session.unbound());
  // A late acceptance must not revive a session that was already lost.
  session.hello_answered(true);
  EXPECT_FALSE(session.delegation_allowed());
}

}  // namespace
}  // namespace qv::mcp::bridge_client
