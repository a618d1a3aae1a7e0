/*
 * Tests Engine against a scripted program instead of the real engine. Each StandIn puts the script
 * and a JSON plan in a folder of its own, and the tests read back the logs found there to check
 * ids, order, restarts, environment and cancellation. Real processes and threads are started, so
 * the cancel and shutdown tests rely on time margins.
 */
#include "quorvel-mcp/gateway/engine_child.h"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "testing/cc/temp_dir.h"

namespace qv::mcp::child {
namespace {

using namespace std::chrono_literals;

// A stand-in engine in a folder of its own, told by stand-in.json what to do.
class StandIn {
 public:
  // The script's path is relative, so the tests must run from a directory where gateway/testdata
  // can be found.
  explicit StandIn(const std::string& plan) {
    std::filesystem::copy_file("gateway/testdata/stand_in_engine.py", dir_ / "quorvel-engine");
    dir_.write("stand-in.json", plan);
  }
  std::filesystem::path program() const { return dir_ / "quorvel-engine"; }

  // Reads one JSON value per line and expects every line to parse. A file that does not exist
  // gives an empty list, the same as an empty one.
  std::vector<json::Value> lines(const char* file) const {
    std::vector<json::Value> out;
    std::ifstream in(dir_ / file);
    for (std::string line; std::getline(in, line);) out.push_back(*json::read(line));
    return out;
  }
  std::vector<json::Value> received() const { return lines("received.log"); }
  std::vector<json::Value> starts() const { return lines("starts.log"); }

 private:
  testing::TempDir dir_;
};

// The handshake takes ids 1 and 2, so the first call gets 3. The second call finds the engine
// running and takes 4 without another handshake, although it asks for engine.version itself.
TEST(EngineChild, IdsRiseFromOneWithVersionThenProjectOpenThenTheRequest) {
  StandIn stand_in("{}");
  Engine engine(stand_in.program());
  engine.set_root("/work/project");
  // The root given in the params is expected under "trust" in the sent line, so the echoed params
  // hold only the page.
  auto reply = engine.call("journal.summary", *json::read(R"({"root":"/work/project","page":2})"), nullptr, nullptr);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(json::write(*reply), R"({"method":"journal.summary","params":{"page":2}})");
  auto again = engine.call("engine.version", json::Value(), nullptr, nullptr);
  ASSERT_TRUE(again);

  std::vector<std::string> got;
  for (const auto& line : stand_in.received()) got.push_back(json::write(line));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"id":1,"jsonrpc":"2.0","method":"engine.version","params":null,"trust":{"caller":"headless"}})",
                     R"({"id":2,"jsonrpc":"2.0","method":"project.open","params":{"path":"/work/project"},)"
                     R"("trust":{"caller":"headless"}})",
                     R"({"id":3,"jsonrpc":"2.0","method":"journal.summary","params":{"page":2},)"
                     R"("trust":{"caller":"headless","root":"/work/project"}})",
                     R"({"id":4,"jsonrpc":"2.0","method":"engine.version","params":null,"trust":{"caller":"headless"}})",
                 }));
  EXPECT_EQ(stand_in.starts().size(), 1u);
}

TEST(EngineChild, RestartsStopAfterFive) {
  // Each engine answers its engine.version, then stops at the call's request.
  StandIn stand_in(R"({"exit_on_request":2})");
  // No root is set, so no project.open is sent and the call's own request is the second one the
  // engine gets.
  Engine engine(stand_in.program());
  // Call 1 makes the uncounted first start; calls 2 to 6 each find a stopped engine and use up one
  // restart. The kind engine_stopped shows that the handshake passed and the call itself was cut
  // off.
  for (int call = 1; call <= 6; ++call) {
    auto reply = engine.call("journal.list", json::Object{}, nullptr, nullptr);
    ASSERT_FALSE(reply) << call;
    EXPECT_EQ(reply.error().kind, "engine_stopped") << call;
    EXPECT_EQ(reply.error().message, "The Quorvel engine stopped while it worked on this call.");
  }
  // Call 7 sees a restart count of 5 and call 8 a count of 6, so both are refused before anything
  // is spawned.
  for (int call = 7; call <= 8; ++call) {
    auto reply = engine.call("engine.version", json::Value(), nullptr, nullptr);
    ASSERT_FALSE(reply) << call;
    EXPECT_EQ(reply.error().kind, "engine_unavailable");
    EXPECT_EQ(reply.error().message,
              "The Quorvel engine stopped 5 times; restart the MCP server (your agent's MCP settings).");
  }
  // The first start and five restarts; no process after the refusals.
  EXPECT_EQ(stand_in.starts().size(), 6u);
}

TEST(EngineChild, VersionCheckRefusesOtherProtocols) {
  struct Case {
    const char* plan;
    bool accepted;
    const char* named;
  };
  // 3 lies above the minimum of 2 and passes, so its message is left empty and not looked at. null
  // and 2.5 are not integers and are reported as "none".
  const Case cases[] = {
      {R"({"protocol":3})", true, ""},
      {R"({"protocol":1})", false, "quorvel-engine speaks protocol 1, this quorvel-mcp needs 2: "},
      {R"({"protocol":null})", false, "quorvel-engine speaks protocol none, this quorvel-mcp needs 2: "},
      {R"({"protocol":2.5})", false, "quorvel-engine speaks protocol none, this quorvel-mcp needs 2: "},
  };
  for (const Case& c : cases) {
    StandIn stand_in(c.plan);
    Engine engine(stand_in.program());
    auto reply = engine.call("journal.list", json::Object{}, nullptr, nullptr);
    EXPECT_EQ(reply.has_value(), c.accepted) << c.plan;
    if (!reply) {
      EXPECT_EQ(reply.error().kind, "engine_unavailable");
      EXPECT_TRUE(reply.error().message.starts_with(c.named)) << reply.error().message;
      EXPECT_TRUE(reply.error().message.ends_with("Rebuild both from one commit"));
    }
  }
}

// Eight calls are more than the five restarts allowed. If failed starts were counted, the later
// calls would report the restart limit instead of the missing program.
TEST(EngineChild, MissingProgramIsUnavailableAndNeverCounted) {
  testing::TempDir dir;
  Engine engine(dir / "quorvel-engine");
  for (int call = 0; call < 8; ++call) {
    auto reply = engine.call("engine.version", json::Value(), nullptr, nullptr);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, "engine_unavailable");
    EXPECT_EQ(reply.error().message, "cannot start the Quorvel engine: No such file or directory (os error 2)");
  }
}

TEST(EngineChild, CancelSendsOneCancelAndWaitsForTheAnswer) {
  StandIn stand_in(R"({"hold":{"journal.list":0}})");
  Engine engine(stand_in.program());
  sys::CancelToken token;
  // The pause gives the call time to finish the handshake and send its request, so that the cancel
  // meets a request already waiting.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    token.cancel();
    // The second cancel must not lead to a second line: request() queues one cancel line after its
    // first wait ends.
    token.cancel();
  });
  auto reply = engine.call("journal.list", json::Object{}, &token, nullptr);
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the whole test program.
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, "cancelled");
  EXPECT_EQ(reply.error().code, -32800);
  EXPECT_EQ(reply.error().message, "request cancelled");
  int cancels = 0;
  for (const auto& line : stand_in.received()) {
    if (line.find("method")->as_string() == "$/cancel") {
      ++cancels;
      // The cancelled id is 2 because engine.version took 1. The line has no id of its own, which
      // makes it a JSON-RPC notification that expects no answer.
      EXPECT_EQ(json::write(line), R"({"jsonrpc":"2.0","method":"$/cancel","params":{"id":2}})");
    }
  }
  EXPECT_EQ(cancels, 1);
}

TEST(EngineChild, ProgressReachesTheSinkInOrderAndStrayLinesAreSkipped) {
  // Ids 77 and 99 belong to no waiting request and the last line is no object. The reader must
  // pass over all three and still deliver the real answer and the three steps.
  StandIn stand_in(R"({"progress":{"journal.list":3},
                       "answer_after":{"journal.list":[{"id":77,"result":"stray"},
                                                       {"method":"$/progress","params":{"id":99,"message":"x"}},
                                                       "not an object"]}})");
  Engine engine(stand_in.program());
  auto sink = std::make_shared<ProgressChannel>();
  auto reply = engine.call("journal.list", json::Object{}, nullptr, sink);
  ASSERT_TRUE(reply);
  // Closing lets the loop below end: pop() still hands out the queued items and then returns
  // nothing.
  sink->close();
  std::vector<std::string> messages;
  std::vector<double> fractions;
  while (auto item = sink->pop()) {
    messages.push_back(item->message);
    // No step is expected without a fraction; one that lacked it would show up as -1 in the
    // comparison.
    fractions.push_back(item->fraction.value_or(-1));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"step 1", "step 2", "step 3"}));
  EXPECT_EQ(fractions, (std::vector<double>{0.001, 0.002, 0.003}));
}

TEST(EngineChild, EnvironmentIsEmptiedBarTheKeptNamesAndCwdIsItsFolder) {
  StandIn stand_in("{}");
  ::setenv("QUORVEL_HOME", "/tmp/qv-home", 1);
  ::setenv("Path", "/nowhere", 1);
  ::setenv("QUORVEL_MCP_PINNED_ROOT", "/pinned", 1);
  ::setenv("QUORVEL_RUN_MEMORY_MIB", "16384", 1);
  ::setenv("QUORVEL_RUN_DISK_MIB", "4096", 1);
  ::setenv("QUORVEL_RUN_WORKERS", "2", 1);
  Engine engine(stand_in.program());
  // The environment is read when the engine is spawned, at this first call, and not when Engine is
  // built. The variables must be set by now and can be unset right after, since the child has its
  // own copy.
  ASSERT_TRUE(engine.call("engine.version", json::Value(), nullptr, nullptr));
  ::unsetenv("Path");
  ::unsetenv("QUORVEL_MCP_PINNED_ROOT");
  ::unsetenv("QUORVEL_RUN_MEMORY_MIB");
  ::unsetenv("QUORVEL_RUN_DISK_MIB");
  ::unsetenv("QUORVEL_RUN_WORKERS");
  // Kept as a named copy because starts() returns a temporary and env refers into this value.
  const auto start = stand_in.starts().at(0);
  const auto& env = start.find("env")->as_object();
  EXPECT_EQ(env.find("QUORVEL_HOME")->as_string(), "/tmp/qv-home");
  // "Path" differs from the kept PATH only in case, so this also checks that names are compared
  // case-sensitively.
  EXPECT_EQ(env.find("Path"), nullptr);
  EXPECT_EQ(env.find("QUORVEL_MCP_PINNED_ROOT"), nullptr);
  EXPECT_EQ(env.find("QUORVEL_RUN_MEMORY_MIB")->as_string(), "16384");
  ASSERT_NE(env.find("QUORVEL_RUN_DISK_MIB"), nullptr);
  EXPECT_EQ(env.find("QUORVEL_RUN_DISK_MIB")->as_string(), "4096");
  // Shares its prefix with kept names but is not on the list, so a match by prefix would fail
  // here.
  EXPECT_EQ(env.find("QUORVEL_RUN_WORKERS"), nullptr);
  // Catches whatever else the test's own environment might leak. The list leaves out the Windows
  // names and the threads setting, so the test expects those to be unset where it runs.
  for (const auto& [name, value] : env) {
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" || name == "LANG" ||
                name == "LC_ALL" || name == "LC_CTYPE" || name == "QUORVEL_HOME" || name == "XDG_RUNTIME_DIR" ||
                name == "DBUS_SESSION_BUS_ADDRESS" || name == "QUORVEL_RUN_MEMORY_MIB" ||
                name == "QUORVEL_RUN_DISK_MIB")
        << name;
  }
  EXPECT_EQ(std::filesystem::path(start.find("cwd")->as_string()), stand_in.program().parent_path());
}

TEST(EngineChild, KeptEnvMatchesNamesExactly) {
  // Named strings, because env needs writable char pointers that stay valid during the call. The
  // expected result keeps the environment's order, drops NOEQUALS and keeps LANG with an empty
  // value.
  std::string a = "HOME=/h", b = "Home=/x", c = "quorvel_home=/q", d = "XDG_RUNTIME_DIR=/run/u", e = "NOEQUALS",
              f = "LANG=";
  char* env[] = {a.data(), b.data(), c.data(), d.data(), e.data(), f.data(), nullptr};
  EXPECT_EQ(kept_env(env), (std::vector<std::pair<std::string, std::string>>{
                               {"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/u"}, {"LANG", ""}}));
}

TEST(EngineChild, ShutdownWaitsForTheExitThenKills) {
  StandIn quick("{}");
  Engine ends(quick.program());
  ASSERT_TRUE(ends.call("engine.version", json::Value(), nullptr, nullptr));
  auto t0 = std::chrono::steady_clock::now();
  // The grace of 12 s is longer than the 5 s bound below, so the test passes only if shutdown
  // returns as soon as the engine exits, not when the grace runs out.
  ends.shutdown(12s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  const auto quick_pid = static_cast<pid_t>(quick.starts().at(0).find("pid")->as_int64());
  // Signal 0 sends nothing and only checks that the process exists. A zombie would still be found,
  // so this also shows that the child was reaped.
  EXPECT_NE(::kill(quick_pid, 0), 0);

  // Lingering for 30 s outlasts both the 500 ms grace and the 5 s bound, so only a kill can make
  // the checks below pass.
  StandIn lingers(R"({"linger_s":30})");
  Engine stays(lingers.program());
  ASSERT_TRUE(stays.call("engine.version", json::Value(), nullptr, nullptr));
  t0 = std::chrono::steady_clock::now();
  stays.shutdown(500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  const auto linger_pid = static_cast<pid_t>(lingers.starts().at(0).find("pid")->as_int64());
  EXPECT_NE(::kill(linger_pid, 0), 0);
}

}  // namespace
}  // namespace qv::mcp::child
