#include "quorvel-mcp/tools/short_path.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/views/data_view.h"

namespace qv::mcp::tools {
namespace {

json::Value read(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(ShortPath, PicksTheBestRun) {
  struct Case {
    std::string runs;
    std::optional<std::size_t> index;
    std::string_view reason;
  };
  const std::string a = "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"";
  auto run = [&](std::string sharpe, std::string run_no) {
    return "{\"run_id\":" + a + ",\"run_no\":" + run_no + ",\"stats\":{\"sharpe\":" + sharpe + "}}";
  };
  const Case cases[] = {
      {"[" + run("1.2", "7") + "," + run("1.5", "9") + "," + run("1.5", "8") + "]", 2, "highest_sharpe"},
      {"[" + run("null", "7") + "," + run("null", "3") + "," + run("null", "3") + "]", 1, "no_sharpe"},
      {"[" + run("null", "null") + "]", 0, "only_run"},
      {"[" + run("0.0", "1") + "," + run("-0.0", "1") + "]", 0, "highest_sharpe"},
      {"[" + run("2", "4") + "," + run("2", "4") + "]", 1, "highest_sharpe"},
      {"[{\"run_no\":1},{\"run_id\":5}]", std::nullopt, ""},
      {"[]", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto picked = short_path::pick(read(c.runs).as_array());
    ASSERT_EQ(picked.has_value(), c.index.has_value()) << c.runs;
    if (!picked) continue;
    EXPECT_EQ(picked->index, *c.index) << c.runs;
    EXPECT_EQ(picked->reason, c.reason) << c.runs;
  }
  // A Sharpe that is not finite competes as none.
  json::Value runs = read("[" + run("1", "1") + "," + run("-1", "2") + "]");
  runs.as_array()[0].as_object().find("stats")->as_object().set("sharpe", std::numeric_limits<double>::infinity());
  const auto picked = short_path::pick(runs.as_array());
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->index, 1u);
}

TEST(ShortPath, ACutGridKeepsTheBestRunsAndSaysWhereTheOthersAre) {
  // Runs 1 to 8, each about 8.8 KB; Sharpe by run: run 6 best, then 2 and 7.
  const double sharpe[] = {0.1, 0.9, -0.5, 0.2, 0.3, 1.4, 0.8, 0.0};
  json::Array runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(json::Object{{"note", std::string(8800, 'x')},
                                {"run_id", std::string(32, static_cast<char>('a' + i))},
                                {"run_no", i + 1},
                                {"stats", json::Object{{"sharpe", sharpe[i]}}}});
  }
  EXPECT_EQ(short_path::rank(runs), (std::vector<std::size_t>{5, 1, 6, 4, 3, 0, 7, 2}));
  json::Value reply = json::Object{{"ok", true}, {"result", json::Object{{"runs", runs}}}};
  ASSERT_GT(json::write(reply).size(), 70000u);
  short_path::cap_runs(reply);
  EXPECT_LE(json::write(reply).size(), short_path::kReplyCap);
  std::vector<std::int64_t> kept;
  for (const auto& r : reply.find("result")->find("runs")->as_array()) kept.push_back(r.find("run_no")->as_int64());
  // The seven best fit, in grid order; the worst (run 3) is left out.
  EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(*reply.find("result")->find("runs_left_out"), json::Value(1));
  EXPECT_EQ(reply.find("result")->find("runs_left_out_note")->as_string(),
            "1 of the 8 runs is left out to keep this reply under 64 KB; the validated run and the best by Sharpe "
            "are kept. Every run is in the lab://journal resource, newest first (lab://journal?page=2 for the next "
            "200); lab_show with view journal shows them to the user in Quorvel.");
  EXPECT_EQ(*reply.find("truncated"), json::Value(true));

  // A reply that fits is left as it is.
  json::Value small = json::Object{{"result", json::Object{{"runs", json::Array{"x"}}}}};
  const std::string before = json::write(small);
  short_path::cap_runs(small, before.size());
  EXPECT_EQ(json::write(small), before);
}

TEST(ShortPath, RefusesABlockedScan) {
  struct Case {
    std::string scan;
    std::optional<std::size_t> findings;  // none: not refused
    std::string_view step;
  };
  const std::string error = R"({"rule":"QN001","severity":"error","message":"m","line":1,"col":2})";
  const Case cases[] = {
      {R"({"blocking":false,"findings":[)" + error + "]}", std::nullopt, ""},
      {R"({"blocking":true})", 0, "fix_code"},
      {R"({"findings":[)" + error + R"(,{"severity":"warning"}]})", 1, "fix_code"},
      {R"({"blocking":"no","syntaxError":true})", 0, "fix_code"},
  };
  for (const Case& c : cases) {
    auto refused = short_path::refuse_blocked(read(c.scan), "s.py");
    ASSERT_EQ(refused.has_value(), c.findings.has_value()) << c.scan;
    if (!refused) continue;
    EXPECT_EQ(refused->kind, "sentinel_blocked");
    EXPECT_EQ(refused->message, "Sentinel blocks this run.");
    EXPECT_EQ(refused->untrusted_text, "Sentinel blocks this run of s.py");
    EXPECT_EQ(refused->extra.at("code"), json::Value(-32030));
    EXPECT_EQ(refused->extra.at("findings").as_array().size(), *c.findings) << c.scan;
    ASSERT_TRUE(refused->next);
    EXPECT_EQ(*refused->next->find("step"), json::Value(c.step)) << c.scan;
  }
}

TEST(ShortPath, WarningsBesideTheResult) {
  std::string findings = R"({"findings":[{"severity":"error"})";
  for (int i = 0; i < 25; ++i) findings += R"(,{"rule":"QN005","message":"w"})";
  json::Object result;
  short_path::add_warnings(result, read(findings + "]}"));
  ASSERT_TRUE(result.find("sentinel"));
  EXPECT_EQ(*result.find("sentinel")->find("warning"), json::Value(25));
  EXPECT_EQ(result.find("sentinel")->find("findings")->as_array().size(), 20u);
  json::Object none;
  short_path::add_warnings(none, read(R"({"findings":[{"severity":"error"}]})"));
  EXPECT_TRUE(none.empty());
}

TEST(DataView, CountsEverySymbolAndFinding) {
  std::string symbols = "[";
  for (int i = 0; i < 150; ++i) symbols += std::string(i ? "," : "") + R"({"symbol":"S","rows":1000,"fields":["a","b","c"]})";
  symbols += "]";
  std::string findings = "[";
  for (int i = 0; i < 250; ++i) {
    findings += std::string(i ? "," : "") + (i < 120 ? R"({"severity":"error","code":"x"})" : R"({"severity":"info"})");
  }
  findings += "]";
  const DataView d = data_view(read(R"({"symbols":)" + symbols + R"(,"quality":{"ok":false,"findings":)" + findings +
                                    R"(},"data_fingerprint":"sha256:)" + std::string(64, 'A') + "\"}"));
  EXPECT_EQ(d.cells, 450000u);  // every symbol, not only the 100 listed
  EXPECT_EQ(d.view.find("symbols")->as_array().size(), 100u);
  EXPECT_EQ(d.blocking, 120u);
  const json::Value& quality = *d.view.find("quality");
  EXPECT_EQ(*quality.find("warning"), json::Value(130));
  EXPECT_EQ(quality.find("findings")->as_array().size(), 100u);
  EXPECT_EQ(*quality.find("findings")->as_array()[0].find("code"), json::Value("other"));
  EXPECT_EQ(*d.view.find("data_fingerprint"), json::Value(std::string(64, 'a')));

  const DataView odd = data_view(read(
      R"({"symbols":[{"rows":18446744073709551615,"fields":[1,2]},{"rows":1000}],"quality":{"findings":[7,)"
      R"({"severity":"warning","code":"non_monotonic","message":"m","count":3}]}})"));
  EXPECT_EQ(odd.cells, 18446744073709551615u);
  EXPECT_EQ(odd.blocking, 1u);
  const json::Array& listed = odd.view.find("quality")->find("findings")->as_array();
  EXPECT_EQ(json::write(listed[0]), R"({"code":"other","count":null,"severity":"warning","untrusted_text":": "})");
  EXPECT_EQ(json::write(listed[1]),
            R"({"code":"non_monotonic","count":3,"severity":"blocking","untrusted_text":": m"})");
  EXPECT_EQ(*odd.view.find("data_fingerprint"), json::Value());
}

}  // namespace
}  // namespace qv::mcp::tools
