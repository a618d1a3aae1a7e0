/*
 * Checks the .env refusal by tables of method, params and expected member, then the exact shape of
 * the error. The last test covers is_run() and deadlines() from methods.h, including the limits
 * that a default Env gives.
 */
#include "quorvel-mcp/bridge/secret_files.h"

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/bridge/methods.h"

namespace qv::mcp::secret_files {
namespace {

TEST(SecretFiles, PathMembersThatNameEnvFilesAreRefused) {
  struct Case {
    const char* method;
    const char* params;
    const char* field;  // "" for none
  };
  // The doubled backslashes are JSON escapes, so the path under test has single ones. With two
  // secret paths, "file" wins because it comes first in the method's row. "///" has no usable
  // piece at all, "path" is not a listed member of sentinel.scan, and journal.list has no row, so
  // these three give none.
  const Case cases[] = {
      {"backtest.run", R"({"file":"s.py","data_path":"data/.env"})", "data_path"},
      {"backtest.run", R"({"data_path":"data\\sub\\.Env.local"})", "data_path"},
      {"backtest.run", R"({"data_path":"data/.env.example"})", ""},
      {"backtest.run", R"({"data_path":"data/.env.dist"})", ""},
      {"backtest.run", R"({"data_path":"data/.env/"})", "data_path"},
      {"backtest.run", R"({"data_path":"data/.env/."})", "data_path"},
      {"backtest.run", R"({"file":".envrc","data_path":".env"})", "file"},
      {"backtest.run", R"({"file":"x/.ENV.production"})", "file"},
      {"backtest.run", R"({"file":"env.py"})", ""},
      {"backtest.run", R"({"file":"///"})", ""},
      {"sentinel.scan", R"({"file":42})", ""},
      {"sentinel.scan", R"({"file":".env.sample"})", ""},
      {"sentinel.scan", R"({"path":".env"})", ""},
      {"data.load", R"({"path":".env.template.bak"})", "path"},
      {"confirm.run", R"({"file":".env"})", "file"},
      {"confirm.start", R"({"file":".env"})", "file"},
      {"idea.register", R"({"data_path":".env"})", "data_path"},
      {"journal.list", R"({"file":".env"})", ""},
  };
  for (const Case& c : cases) {
    auto params = json::read(c.params);
    // Stops the whole test on params that do not parse, because the next line dereferences them.
    ASSERT_TRUE(params) << c.params;
    const auto got = secret_path_field(c.method, params->as_object());
    EXPECT_EQ(got.value_or(""), c.field) << c.method << " " << c.params;
  }
}

TEST(SecretFiles, TheRefusalNamesTheMember) {
  const auto e = secret_file_error("data_path");
  EXPECT_EQ(e.kind, "secret_file");
  EXPECT_EQ(e.code, -32602);
  EXPECT_EQ(e.message, "data_path names a .env file, which holds secrets: Quorvel does not read it for agents");
  // Compares the written text, so the order of the members counts too.
  EXPECT_EQ(json::write(e.data), R"({"field":"data_path","kind":"secret_file"})");
}

TEST(BridgeMethods, RunMethodsAndTimeLimits) {
  for (const char* m : {"backtest.run", "confirm.run", "confirm.start", "validate.report", "export.generate"}) {
    EXPECT_TRUE(bridge_client::is_run(m)) << m;
  }
  // confirm.result is no run although it shares the limits of the confirm methods. The last two
  // names show that only a whole name matches, not a part or an extension of one.
  for (const char* m : {"confirm.result", "data.load", "backtest", "backtest.run2"}) {
    EXPECT_FALSE(bridge_client::is_run(m)) << m;
  }
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Left at its defaults, so a change to those defaults shows up in the numbers below.
  const bridge_client::Env env;
  struct Case {
    const char* method;
    milliseconds quiet, cap;
  };
  // The confirm methods have their quiet time raised from the 120s that backtest.run gets to
  // 1900s. agent.delegate gets the 3600s cap plus 10s of cancel grace for both limits, while
  // agent.taskStatus falls through to the 30s of a plain call.
  const Case cases[] = {
      {"validate.report", seconds(4500), seconds(4500)}, {"confirm.run", seconds(1900), seconds(3600)},
      {"confirm.result", seconds(1900), seconds(3600)},  {"agent.delegate", seconds(3610), seconds(3610)},
      {"backtest.run", seconds(120), seconds(3600)},     {"export.generate", seconds(120), seconds(3600)},
      {"journal.list", seconds(30), seconds(30)},        {"agent.taskStatus", seconds(30), seconds(30)},
  };
  for (const Case& c : cases) {
    const auto d = bridge_client::deadlines(c.method, env);
    EXPECT_EQ(d.quiet, c.quiet) << c.method;
    EXPECT_EQ(d.cap, c.cap) << c.method;
  }
}

}  // namespace
}  // namespace qv::mcp::secret_files
