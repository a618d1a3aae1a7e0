/*
 * Drives Delegation::call through a scripted link, so request mapping, strict reading of answers,
 * error words and cancelling are tested without a bridge. Rig holds the session, the link, the
 * open flag and the cancel token; its answer method sets the app's next reply from JSON and goes
 * on to call, which builds a fresh Delegation over the same session and link. What must last from
 * one call to the next, such as a lost link, therefore has to live in the session. The link
 * records requests as they arrive, so a test can also show that nothing was sent.
 */
#include "quorvel-mcp/delegate/delegation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/bridge/testdata/fake_app.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp::delegate {
namespace {

using namespace std::chrono_literals;

// A link that answers from a script and remembers what it was asked.
class ScriptedLink final : public AgentLink {
 public:
  // Returned on each call until a test replaces it; an expected that holds an error scripts a
  // failure.
  std::expected<json::Value, LinkError> next = json::Value();
  bool hold = false;  // wait for the cancel before answering
  std::vector<std::string> methods;
  std::vector<std::string> params;

  std::expected<json::Value, LinkError> call(std::string_view method, json::Value p,
                                             const sys::CancelToken* cancel) override {
    // Recorded before the hold, so a request whose wait is cancelled still counts as sent.
    methods.emplace_back(method);
    // Kept as written JSON, so tests compare the exact text, member order included.
    params.push_back(json::write(p));
    if (hold) {
      while (!cancel->cancelled()) std::this_thread::sleep_for(5ms);
      // Plays a link that answers after the cancel. The word late must not reach the caller, who
      // gets the error Delegation::call makes itself.
      return std::unexpected(LinkError{false, "cancelled", "late"});
    }
    return next;
  }
};

// Takes the session through the handshake: the hello parameters are fetched, then the answer is
// accepted. A session that stops before the second step may not delegate.
std::shared_ptr<session::Session> bound_session() {
  auto s = std::make_shared<session::Session>(*SessionToken::make(testing::kSessionToken));
  (void)s->hello_params();
  s->hello_answered(true);
  return s;
}

struct Rig {
  std::shared_ptr<session::Session> session = bound_session();
  std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
  bool app_open = true;
  sys::CancelToken cancel;

  std::expected<json::Value, ToolError> call(std::string_view name, const char* arguments = "{}") {
    // The lambda reads the flag when it is asked, so a test can close the app between calls.
    Delegation d(session, link, [this] { return app_open; });
    return d.call(name, *json::read(arguments), cancel);
  }
  std::expected<json::Value, ToolError> answer(std::string_view name, const char* arguments, const std::string& app) {
    link->next = *json::read(app);
    return call(name, arguments);
  }
};

// Covers three sessions without a grant: one whose handshake never began, one built from an
// Unbound reason instead of a token, and one whose hello was sent but not answered.
TEST(Delegation, WithoutABoundSessionEveryCallFailsFirst) {
  std::vector<std::shared_ptr<session::Session>> sessions = {
      std::make_shared<session::Session>(*SessionToken::make(testing::kSessionToken)),
      std::make_shared<session::Session>(std::unexpected(Unbound::NoEnv)),
  };
  auto sent = std::make_shared<session::Session>(*SessionToken::make(testing::kSessionToken));
  (void)sent->hello_params();
  sessions.push_back(sent);
  for (auto& s : sessions) {
    for (bool open : {false, true}) {
      Rig rig;
      rig.session = s;
      rig.app_open = open;
      // The unknown name and the stray argument prove the order of checks: the session error wins
      // over unknown_tool and invalid_params.
      auto r = rig.call("no_such_tool", R"({"anything":1})");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, open ? "no_session" : "app_closed");
      EXPECT_TRUE(rig.link->methods.empty());
    }
  }
  Rig rig;
  rig.app_open = false;
  rig.session = sessions[1];
  auto closed = rig.call("lab_agents");
  EXPECT_EQ(closed.error().message,
            "Quorvel is closed. Delegation needs the open app, because the app runs the child agents.");
  EXPECT_EQ(closed.error().fix, "Open Quorvel, then start the agent from its agent view.");
}

// The session is bound here, so these failures come from request_of, and the empty method list
// shows that it ends before the link is used.
TEST(Delegation, UnknownNamesAndBadArgumentsSendNothing) {
  Rig rig;
  auto unknown = rig.call("lab_backtest");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, "unknown_tool");
  EXPECT_EQ(unknown.error().fix, "Call tools/list.");
  EXPECT_EQ(rig.call("lab_agents", R"({"x":1})").error().kind, "invalid_params");
  EXPECT_EQ(rig.call("task_status", R"({"taskId":"a b"})").error().message, "bad taskId");
  // A single space is one byte long, yet it is refused like an empty task, so length alone does
  // not decide.
  EXPECT_EQ(rig.call("delegate_task", R"({"task":" "})").error().message, "task must be 1 to 16384 bytes");
  EXPECT_TRUE(rig.link->methods.empty());
}

TEST(Delegation, EachToolIsOneRequestWithItsParams) {
  Rig rig;
  // One reply serves delegate_task and task_status, because both are read by task_json.
  const std::string task = R"({"taskId":"t1","childThreadId":"c1","status":"running","workState":"working"})";
  ASSERT_TRUE(rig.answer("delegate_task", R"({"task":"do it","mode":"async"})", task));
  ASSERT_TRUE(rig.answer("task_status", R"({"taskId":"t1"})", task));
  ASSERT_TRUE(rig.answer("task_cancel", R"({"taskId":"t1"})", R"({"cancelled":true})"));
  ASSERT_TRUE(rig.answer("task_answer", R"({"taskId":"t1","requestId":"r1","text":"yes"})", R"({"answered":true})"));
  ASSERT_TRUE(rig.answer("lab_agents", "{}", R"({"providers":[],"childModes":[]})"));
  // All five calls share one link, so a repeated or extra request would break this equality.
  EXPECT_EQ(rig.link->methods, (std::vector<std::string>{"agent.delegate", "agent.taskStatus", "agent.taskCancel",
                                                         "agent.taskAnswer", "agent.list"}));
  // Options the agent left out, such as timeoutMs, are absent here too: no default is filled in on
  // the way to the app.
  EXPECT_EQ(rig.link->params, (std::vector<std::string>{R"({"task":"do it","mode":"async"})", R"({"taskId":"t1"})",
                                                        R"({"taskId":"t1"})",
                                                        R"({"taskId":"t1","requestId":"r1","text":"yes"})", "{}"}));
}

// Refused are a false flag, an extra or missing member, an unlisted status or provider, a
// 65-character thread id and a slash in a request id. A null requestId reads as absent. Child
// modes are treated more mildly: inherit and sideways are dropped, while auto and full-access
// stay.
TEST(Delegation, AnswersAreReadStrictly) {
  struct Case {
    const char* tool;
    const char* args;
    std::string app;
    std::string want;  // the reply, or the error kind
  };
  const Case cases[] = {
      {"task_cancel", R"({"taskId":"t1"})", R"({"cancelled":false})", "host_unavailable"},
      {"task_cancel", R"({"taskId":"t1"})", R"({"cancelled":true})", R"({"ok":true,"result":{"cancelled":true}})"},
      {"task_answer", R"({"taskId":"t1","requestId":"r","text":"x"})", R"({"answered":false})", "host_unavailable"},
      {"task_answer", R"({"taskId":"t1","requestId":"r","text":"x"})", R"({"answered":true,"more":1})",
       "host_unavailable"},
      {"task_status", R"({"taskId":"t1"})",
       R"({"taskId":"t1","childThreadId":"c1","status":"running","workState":"working","extra":1})",
       "host_unavailable"},
      {"task_status", R"({"taskId":"t1"})",
       R"({"taskId":"t1","childThreadId":"c1","status":"paused","workState":"working"})", "host_unavailable"},
      {"task_status", R"({"taskId":"t1"})",
       R"({"taskId":"t1","childThreadId":")" + std::string(65, 'c') + R"(","status":"running","workState":"working"})",
       "host_unavailable"},
      {"task_status", R"({"taskId":"t1"})",
       R"({"taskId":"t1","childThreadId":"c1","status":"needs_input","workState":"asking","requestId":"r/1"})",
       "host_unavailable"},
      {"task_status", R"({"taskId":"t1"})",
       R"({"taskId":"t1","childThreadId":"c1","status":"completed","workState":"settled","requestId":null})",
       R"({"ok":true,"result":{"childThreadId":"c1","status":"completed","taskId":"t1","workState":"settled"}})"},
      {"task_status", R"({"taskId":"t1"})",
       R"({"taskId":"t1","childThreadId":"c1","status":"needs_input","workState":"asking","requestId":"r1",)"
       R"("untrusted_text":"Which file?\n"})",
       R"({"ok":true,"result":{"childThreadId":"c1","requestId":"r1","status":"needs_input","taskId":"t1",)"
       R"("untrusted_text":"Which file?\\u{000a}","workState":"asking"}})"},
      {"lab_agents", "{}", R"({"providers":[{"provider":"gemini","found":true,"models":[]}],"childModes":[]})",
       "host_unavailable"},
      {"lab_agents", "{}", R"({"providers":[]})", "host_unavailable"},
      {"lab_agents", "{}",
       R"({"providers":[{"provider":"claude","found":false,"models":["m"]}],)"
       R"("childModes":["inherit","auto","sideways","full-access"]})",
       R"({"ok":true,"result":{"childModes":["auto","full-access"],"providers":[{"found":false,"models":["m"],)"
       R"("provider":"claude"}]}})"},
  };
  for (const Case& c : cases) {
    Rig rig;
    auto r = rig.answer(c.tool, c.args, c.app);
    // Sorting the members makes the comparison independent of the order in which the views set
    // them, so the wanted replies are written in sorted order.
    std::string got = r ? json::write(sorted(*r)) : r.error().kind;
    EXPECT_EQ(got, c.want) << c.tool << " " << c.app.substr(0, 100);
    if (!r && r.error().kind == "host_unavailable") {
      EXPECT_EQ(r.error().message, "Quorvel sent a reply this program does not accept.");
      // The refused answer is not passed on, not even marked as untrusted.
      EXPECT_FALSE(r.error().untrusted_text.has_value());
    }
  }
}

// Each input is over its cap: 20000 bytes against 16384, ten providers against 8, 100 models
// against 64, a 300-byte name against 200 and twelve modes against 8. Too much is cut and still
// answered, not refused.
TEST(Delegation, LongTextsFromTheAppAreCutAndListsCapped) {
  Rig rig;
  auto task = rig.answer("task_status", R"({"taskId":"t1"})",
                         R"({"taskId":"t1","childThreadId":"c1","status":"completed","workState":"settled",)"
                         R"("untrusted_text":")" + std::string(20000, 'w') + "\"}");
  ASSERT_TRUE(task);
  const std::string& text = task->find("result")->find("untrusted_text")->as_string();
  // The limit includes the three dots that mark the cut.
  EXPECT_LE(text.size(), 16384u);
  EXPECT_TRUE(text.ends_with("..."));

  json::Array providers;
  for (int i = 0; i < 10; ++i) {
    json::Array models;
    // Only the first name is too long, so models[0] tests the cut and the list size tests the cap.
    for (int m = 0; m < 100; ++m) models.push_back(m == 0 ? std::string(300, 'n') : "m" + std::to_string(m));
    providers.push_back(json::Object{{"provider", i % 2 ? "codex" : "claude"}, {"found", true}, {"models", models}});
  }
  json::Array modes;
  for (int i = 0; i < 12; ++i) modes.push_back("auto");
  auto agents = rig.answer("lab_agents", "{}",
                           json::write(json::Object{{"providers", providers}, {"childModes", modes}}));
  ASSERT_TRUE(agents);
  const auto& listed_providers = agents->find("result")->find("providers")->as_array();
  ASSERT_EQ(listed_providers.size(), 8u);
  const auto& models = listed_providers[0].find("models")->as_array();
  ASSERT_EQ(models.size(), 64u);
  EXPECT_LE(models[0].as_string().size(), 200u);
  EXPECT_TRUE(models[0].as_string().ends_with("..."));
  EXPECT_EQ(agents->find("result")->find("childModes")->as_array().size(), 8u);
}

// A known kind keeps its name and gets this program's words, while request_too_large is not passed
// on as a kind and becomes refused. Either way the app's own message goes to untrusted_text.
TEST(Delegation, AppFailuresKeepKnownKindsAndTheAppsWordsAsUntrustedText) {
  Rig rig;
  rig.link->next = std::unexpected(LinkError{false, "children_limit", "three live children"});
  auto known = rig.call("delegate_task", R"({"task":"t"})");
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error().kind, "children_limit");
  EXPECT_EQ(known.error().message, "This thread already has the most live children it may have.");
  EXPECT_EQ(known.error().untrusted_text.value_or(""), "three live children");

  rig.link->next = std::unexpected(LinkError{false, "request_too_large", std::string(5000, 'e')});
  auto other = rig.call("delegate_task", R"({"task":"t"})");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, "refused");
  EXPECT_EQ(other.error().message, "Quorvel refused the call.");
  EXPECT_LE(other.error().untrusted_text->size(), 2048u);
}

TEST(Delegation, ALostLinkUnbindsTheSessionForGood) {
  Rig rig;
  rig.link->next = std::unexpected(LinkError{true, {}, {}});
  auto lost = rig.call("lab_agents");
  ASSERT_FALSE(lost);
  // The app still counts as open, so a lost link reads as no_session here and not as app_closed.
  EXPECT_EQ(lost.error().kind, "no_session");
  EXPECT_TRUE(rig.session->unbound());
  // A good answer is ready now, so the next failure can only come from the session, which stays
  // unbound.
  rig.link->next = *json::read(R"({"providers":[],"childModes":[]})");
  EXPECT_EQ(rig.call("lab_agents").error().kind, "no_session");
  rig.app_open = false;
  EXPECT_EQ(rig.call("lab_agents").error().kind, "app_closed");
  // Only the first of the three calls reached the link; the others stopped at the session check.
  EXPECT_EQ(rig.link->methods.size(), 1u);
}

// The cancel comes from a second thread because call blocks this one. The link answers with its
// own cancelled error shortly after, and the result must be the same whichever of the two is
// noticed first.
TEST(Delegation, CancellingStopsTheWaitButNotTheTask) {
  Rig rig;
  rig.link->hold = true;
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    rig.cancel.cancel();
  });
  auto r = rig.call("delegate_task", R"({"task":"t","mode":"wait","timeoutMs":60000})");
  later.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "cancelled");
  EXPECT_EQ(r.error().message, "The wait was cancelled. The delegated task keeps running.");
  // Tells an empty text, which is what the cancel path passes, from an absent one, which would
  // read as missing.
  EXPECT_EQ(r.error().untrusted_text.value_or("missing"), "");
  // Gives the detached link thread time to finish, so that a further request made after the cancel
  // would show in the list.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.link->methods, (std::vector<std::string>{"agent.delegate"}));
}

}  // namespace
}  // namespace qv::mcp::delegate
