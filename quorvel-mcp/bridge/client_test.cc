/*
 * Drives a real Client against FakeApp, which behaves as a JSON plan tells it: fixed results,
 * echoes, silence, progress notes or a refused hello. The tests look at both ends, the value or
 * error that call returns and the lines the app received, because much of what they check is about
 * what never leaves. Some shorten the time limits through Env, and some sleep or poll where the
 * app or the reader thread finishes after call has returned.
 */
#include "quorvel-mcp/bridge/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/bridge/testdata/fake_app.h"

namespace qv::mcp::bridge_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::kSessionToken;

// The default is the token that plan_with_session has the app accept; other text makes an offer it
// turns down. The result of make is dereferenced unchecked, so the text must be one it takes.
std::shared_ptr<session::Session> token_session(const char* token = kSessionToken) {
  return std::make_shared<session::Session>(*SessionToken::make(token));
}

json::Object plan(const char* text) { return json::read(text)->as_object(); }

// rest is placed before the closing brace, so it is either empty or starts with a comma.
std::string plan_with_session(const std::string& rest = "") {
  return std::string(R"({"session_token":")") + kSessionToken + "\"" + rest + "}";
}

TEST(BridgeClient, HelloWithTheSessionTokenBindsAndGrantsDelegation) {
  FakeApp app(plan(plan_with_session().c_str()));
  auto session = token_session();
  Client client(app.env(), "0.1.0", session);
  EXPECT_TRUE(client.delegation_listed());
  EXPECT_TRUE(session->delegation_allowed());
  auto version = client.call("engine.version", json::Value(), nullptr, nullptr);
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ(json::write(*version), R"({"protocol":2,"version":"fake-app 1"})");

  const auto lines = app.received();
  ASSERT_EQ(lines.size(), 2u);  // one hello for both
  // Members are in sorted order at every level. The hello has id 1, which is why the first request
  // after it has id 2 in the timeout test.
  EXPECT_EQ(json::write(lines[0]),
            std::string(R"({"id":1,"jsonrpc":"2.0","method":"bridge.hello","params":{"client":{"name":"quorvel-mcp",)"
                        R"("version":"0.1.0"},"protocol":1,"session_token":")") +
                kSessionToken + R"(","token":")" + testing::kBridgeToken + R"("}})");
  EXPECT_EQ(lines[1].find("method")->as_string(), "engine.version");
}

TEST(BridgeClient, AWrongSessionTokenLeavesTheLinkUnboundAndRefusesDelegation) {
  FakeApp app(plan(plan_with_session().c_str()));
  // This differs from the token in the plan. The hello still succeeds, just without a binding.
  auto session = token_session("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  Client client(app.env(), "0.1.0", session);
  EXPECT_FALSE(client.delegation_listed());
  EXPECT_TRUE(session->unbound());
  // Engine requests still go over the unbound link; delegation does not.
  EXPECT_TRUE(client.call("engine.version", json::Value(), nullptr, nullptr));
  auto agents = client.call("agent.list", json::Object{}, nullptr, nullptr);
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error().kind, "no_session");
  EXPECT_EQ(agents.error().code, -32060);
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"bridge.hello", "engine.version"}));
}

TEST(BridgeClient, ParamsAreCheckedBeforeAnyConnection) {
  FakeApp app;
  Client client(app.env(), "0.1.0", token_session());
  struct Case {
    const char* method;
    const char* params;
    const char* kind;
    const char* message;
  };
  // The order of the checks shows in the rows: agent methods are held to the reserved names as
  // well, here token, before their own name is looked at. A hyphen or more than 40 characters
  // makes an agent name invalid.
  const Case cases[] = {
      {"journal.list", "[1]", "invalid_params", "params must be an object"},
      {"backtest.run", R"({"file":"s.py","mode":"fast"})", "invalid_params", "a field that only Quorvel sets"},
      {"agent.taskStatus", R"({"taskId":"t","token":"x"})", "invalid_params", "a field that only Quorvel sets"},
      {"journal.list", R"({"caller":"user"})", "invalid_params", "a field that only Quorvel sets"},
      {"verdict.checks", "{}", "invalid_params", "not a bridge method"},
      {"python.run", "{}", "invalid_params", "not a bridge method"},
      {"agent.task-status", "{}", "invalid_params", "not a bridge method"},
      {"agent.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "{}", "invalid_params", "not a bridge method"},
      {"journal.list", R"({"page":2})", "invalid_params", "a field the method does not take"},
      {"backtest.run", R"({"data_path":"d/.env"})", "secret_file",
       "data_path names a .env file, which holds secrets: Quorvel does not read it for agents"},
      {"bridge.review", nullptr, "request_too_large", "The request is too large for the bridge."},
  };
  for (const Case& c : cases) {
    // The row without params gets them built here. {"files":""} takes 12 bytes, so with 1044224
    // letters the params come to 1044236 and exceed the limit by 12.
    json::Value params = c.params ? *json::read(c.params)
                                  : json::Value(json::Object{{"files", std::string(kMaxParamsBytes, 'a')}});
    auto r = client.call(c.method, std::move(params), nullptr, nullptr);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().kind, c.kind) << c.method << " " << (c.params ? c.params : "");
    EXPECT_EQ(r.error().message, c.message) << c.method;
  }
  EXPECT_TRUE(app.received().empty());
}

TEST(BridgeClient, MembersTheAppSetsItselfAreDroppedAndModeGoesToAgentMethods) {
  FakeApp app(plan((plan_with_session(R"(,"answers":{"data.load":{"echo":true},"agent.taskStatus":{"echo":true}})"))
                       .c_str()));
  Client client(app.env(), "0.1.0", token_session());
  // echo has the app answer with the params it got, so the result shows exactly what crossed the
  // connection: root and no_ask are gone.
  auto load = client.call("data.load", *json::read(R"({"path":"d.csv","root":"/p","no_ask":true})"), nullptr, nullptr);
  ASSERT_TRUE(load) << load.error().message;
  EXPECT_EQ(json::write(*load), R"({"path":"d.csv"})");
  auto status = client.call("agent.taskStatus", *json::read(R"({"taskId":"t1","mode":"x"})"), nullptr, nullptr);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(json::write(*status), R"({"mode":"x","taskId":"t1"})");
}

TEST(BridgeClient, ARequestTheAppNeverAnswersTimesOutAndIsCancelled) {
  FakeApp app(plan(R"({"answers":{"journal.list":{"silent":true}}})"));
  Env env = app.env();
  // The answer never comes and nothing restarts the window, so the call ends after about 300 ms.
  env.call_quiet = 300ms;
  Client client(env, "0.1.0", token_session());
  auto r = client.call("journal.list", json::Object{}, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "engine_stopped");
  EXPECT_EQ(r.error().message, "Quorvel did not answer in time.");
  EXPECT_EQ(json::write(r.error().data), R"({"kind":"engine_stopped","timeout":true})");
  // call does not wait for its cancel to be delivered, so the app needs a moment to receive it.
  std::this_thread::sleep_for(200ms);
  const auto lines = app.received();
  // These are the hello, the request and the cancel. The cancel names request 2 in its params and
  // has no id of its own, being a JSON-RPC notification.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::write(lines[2]), R"({"jsonrpc":"2.0","method":"$/cancel","params":{"id":2}})");
}

TEST(BridgeClient, ProgressRestartsTheQuietWindowUntilTheCap) {
  // Forty notes 0.1 s apart would take 4 s. A 350 ms window that never restarted would let about 3
  // through, and the 1500 ms cap about 15. The lower bound of 8 tells the two apart and leaves
  // room for a slow machine.
  FakeApp app(plan(R"({"answers":{"backtest.run":{"progress":40,"every":0.1,"result":{}}}})"));
  Env env = app.env();
  env.run_quiet = 350ms;
  env.run_cap = 1500ms;
  Client client(env, "0.1.0", token_session());
  auto relay = std::make_shared<ProgressChannel>();
  auto r = client.call("backtest.run", json::Object{{"file", "s.py"}}, nullptr, relay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Quorvel did not answer in time.");
  // Once the channel is closed and emptied, pop gives nothing, which ends the loop.
  relay->close();
  int relayed = 0;
  std::optional<ProgressItem> last;
  while (auto item = relay->pop()) {
    ++relayed;
    last = item;
  }
  // Far more notes than one quiet window holds: the cap ended the call.
  EXPECT_GE(relayed, 8);
  EXPECT_LT(relayed, 40);
  ASSERT_TRUE(last && last->fraction);
  // The last step number equals the count, so no note was lost or relayed twice.
  EXPECT_EQ(last->message, "step " + std::to_string(relayed));
}

TEST(BridgeClient, ProgressIsRelayedCutTo512Characters) {
  const std::string message(600, 'p');
  FakeApp app(plan((R"({"answers":{"journal.list":{"progress":2,"every":0.01,"result":{},"message":")" + message +
                    "\"}}}")
                       .c_str()));
  Client client(app.env(), "0.1.0", token_session());
  auto relay = std::make_shared<ProgressChannel>();
  ASSERT_TRUE(client.call("journal.list", json::Object{}, nullptr, relay));
  relay->close();
  auto first = relay->pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, std::string(512, 'p'));
  // This is the first of two notes, hence 1/2.
  EXPECT_EQ(first->fraction, 0.5);
  ASSERT_TRUE(relay->pop());
  EXPECT_FALSE(relay->pop());
}

TEST(BridgeClient, CancellingSendsOneCancelAndReturnsTheAppsAnswer) {
  FakeApp app(plan(R"({"answers":{"backtest.run":{"silent":true}},)"
                   R"("on_cancel":{"code":-32800,"message":"request cancelled","data":{"kind":"cancelled"}}})"));
  Client client(app.env(), "0.1.0", token_session());
  sys::CancelToken cancel;
  // The delay lets the request reach the app first. The thread borrows cancel, so it is joined
  // before an assertion can leave the test.
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  auto r = client.call("backtest.run", json::Object{}, &cancel, nullptr);
  later.join();
  ASSERT_FALSE(r);
  // Kind and code are the app's own, taken from on_cancel, not those of the client's timeout
  // error.
  EXPECT_EQ(r.error().kind, "cancelled");
  EXPECT_EQ(r.error().code, -32800);
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"bridge.hello", "backtest.run", "$/cancel"}));
}

TEST(BridgeClient, ACancelledRequestTheAppIgnoresEndsAfterTheGrace) {
  FakeApp app(plan(R"({"answers":{"backtest.run":{"silent":true}}})"));
  Client client(app.env(), "0.1.0", token_session());
  sys::CancelToken cancel;
  // Cancelled before the call begins: the request is still sent, and its cancel follows at once.
  cancel.cancel();
  auto r = client.call("backtest.run", json::Object{}, &cancel, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Quorvel did not answer in time.");
  // There is one cancel only: when the grace runs out, the call knows that it has sent it.
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"bridge.hello", "backtest.run", "$/cancel"}));
}

TEST(BridgeClient, TheSeventeenthRequestInFlightIsBusy) {
  FakeApp app(plan(R"({"answers":{"journal.list":{"silent":true}},)"
                   R"("on_cancel":{"code":-32800,"message":"request cancelled","data":{"kind":"cancelled"}}})"));
  Client client(app.env(), "0.1.0", token_session());
  ASSERT_TRUE(client.link());
  sys::CancelToken cancel;
  std::vector<std::thread> calls;
  std::atomic<int> cancelled{0};
  for (int i = 0; i < 16; ++i) {
    calls.emplace_back([&] {
      auto r = client.call("journal.list", json::Object{}, &cancel, nullptr);
      if (!r && r.error().kind == "cancelled") ++cancelled;
    });
  }
  // Wait until all sixteen are with the app.
  for (int i = 0; i < 300 && app.received().size() < 17; ++i) std::this_thread::sleep_for(10ms);
  // The seventeen lines awaited above are the hello and sixteen requests. With no free place in
  // the table, this request is refused before it is sent.
  auto busy = client.call("journal.list", json::Object{}, nullptr, nullptr);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, "busy");
  EXPECT_EQ(busy.error().code, -32014);
  EXPECT_EQ(json::write(busy.error().data), R"({"kind":"busy","limit":16})");
  // One token ends all sixteen calls. After the joins each has taken its id out of the table.
  cancel.cancel();
  for (auto& t : calls) t.join();
  EXPECT_EQ(cancelled.load(), 16);
  // With the table empty again, a request goes through.
  EXPECT_TRUE(client.call("engine.version", json::Value(), nullptr, nullptr));
}

TEST(BridgeClient, AnOverLongLineEndsTheLinkAndTheBinding) {
  // The flood is 9437184 bytes, 9 x 1024 x 1024, more than the link takes for one line.
  // journal.summary stays unanswered, so that a second waiter is there to be let go when the link
  // ends.
  FakeApp app(plan(plan_with_session(R"(,"answers":{"journal.list":{"flood":9437184},)"
                                     R"("journal.summary":{"silent":true}})")
                       .c_str()));
  auto session = token_session();
  Client client(app.env(), "0.1.0", session);
  ASSERT_TRUE(client.delegation_listed());
  // The other thread fills this in, and it is read only after the join.
  std::optional<Outcome> waiting;
  std::thread other([&] { waiting = client.call("journal.summary", json::Object{}, nullptr, nullptr); });
  auto r = client.call("journal.list", json::Object{}, nullptr, nullptr);
  other.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The connection to Quorvel closed.");
  ASSERT_FALSE(*waiting);
  EXPECT_EQ(waiting->error().message, "The connection to Quorvel closed.");
  // The reader tells the session once it has let go of the waiters.
  for (int i = 0; i < 100 && !session->unbound(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(session->unbound());
  EXPECT_FALSE(session->delegation_allowed());
}

TEST(BridgeClient, ARestartedAppIsLinkedAnewWithoutTheSpentSessionToken) {
  auto session = token_session();
  qv::testing::TempDir top;
  // Both apps use this folder, so the client's Env, taken from the first, leads to the second as
  // well.
  const auto run_dir = top / "quorvel-desktop";
  std::optional<FakeApp> first;
  first.emplace(plan(plan_with_session().c_str()), run_dir);
  Client client(first->env(), "0.1.0", session);
  ASSERT_TRUE(client.delegation_listed());
  first.reset();

  // A different bridge token tells the client that this is another app. The plan would still
  // accept the session token, so its absence from the hello below is the client's doing.
  const std::string other_token = R"(,"token":")" + std::string(64, '1') + "\"";
  FakeApp second(plan(plan_with_session(other_token).c_str()), run_dir);
  ASSERT_TRUE(client.call("engine.version", json::Value(), nullptr, nullptr));
  EXPECT_TRUE(session->unbound());
  const auto lines = second.received();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].find("params")->find("session_token"), nullptr);
  EXPECT_FALSE(client.delegation_listed());
}

TEST(BridgeClient, ARefusedHelloIsNotDialledAgainForTheSameToken) {
  FakeApp app(plan(R"({"hello_error":{"code":-32040,"message":"no"}})"));
  auto session = token_session();
  Client client(app.env(), "0.1.0", session);
  // The first round gets the refusal; the next two stop at the remembered token with the same
  // error, leaving one hello in the list.
  for (int i = 0; i < 3; ++i) {
    auto r = client.call("engine.version", json::Value(), nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "bridge_unreachable");
    EXPECT_EQ(r.error().message, "Quorvel is open but its bridge did not answer or could not be trusted.");
  }
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"bridge.hello"}));
  // The offered token is spent.
  EXPECT_TRUE(session->unbound());
}

TEST(BridgeClient, PeersAndFoldersThatAreNotTrustedAreNeverLinked) {
  {
    // The bridge file names another live process of ours than the peer.
    FakeApp app(plan((std::string(R"({"pid":)") + std::to_string(::getpid()) + "}").c_str()));
    Client client(app.env(), "0.1.0", token_session());
    auto r = client.call("engine.version", json::Value(), nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "bridge_unreachable");
    // No hello arrived, so neither token was shown to the peer.
    EXPECT_TRUE(app.received().empty());
    // Within the retry pause nothing is dialled at all.
    EXPECT_FALSE(client.call("engine.version", json::Value(), nullptr, nullptr));
  }
  {
    FakeApp app;
    // Here the bridge file names the right process, and only the folder is not vouched for.
    Client client(app.env(/*vouched=*/false), "0.1.0", token_session());
    auto r = client.call("engine.version", json::Value(), nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "bridge_unreachable");
    EXPECT_TRUE(app.received().empty());
  }
  {
    // A refusal by discovery carries its reason.
    FakeApp app;
    ::chmod(app.run_dir().c_str(), 0750);
    // Mode 0750 opens the folder to the group. Discovery refuses it, and its reason travels in the
    // error's data.
    Client client(app.env(), "0.1.0", token_session());
    auto r = client.call("engine.version", json::Value(), nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(json::write(r.error().data), R"({"kind":"bridge_unreachable","why":"folder_or_socket_not_ours"})");
  }
  {
    // With a default Env discovery finds nothing, which is reported as a closed app and not as a
    // failed connection.
    Env env;
    Client client(env, "0.1.0", token_session());
    auto r = client.call("engine.version", json::Value(), nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "app_closed");
    EXPECT_EQ(r.error().message, "Quorvel is closed.");
  }
}

TEST(BridgeClient, TheWindowProjectIsTheStatusProjectWhenItIsText) {
  FakeApp with(plan(R"({"project":"/work/p"})"));
  Client a(with.env(), "0.1.0", token_session());
  auto p = a.window_project();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value_or(""), "/work/p");
  FakeApp without;
  Client b(without.env(), "0.1.0", token_session());
  // Having no project is a success with an empty optional inside, distinct from a failed call.
  auto none = b.window_project();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace qv::mcp::bridge_client
