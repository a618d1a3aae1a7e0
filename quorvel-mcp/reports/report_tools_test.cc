/*
 * Runs the report tools and on_tool_error against a real spool in a throwaway folder, checking
 * both the replies and the files left behind. The fixture gives each test its own folder and Lab,
 * and consent is switched by creating or removing a marker file. Where a test needs a report id,
 * it first makes on_tool_error offer one. Saved records are compared byte for byte, with the time
 * and day taken from the record, since a test cannot know them beforehand.
 */
#include "quorvel-mcp/reports/report_tools.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qv-report/day.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/reports/failure_report.h"
#include "testing/cc/temp_dir.h"

namespace qv::mcp {
namespace {

// A session whose spool lies in a throwaway folder.
class ReportsTest : public ::testing::Test {
 protected:
  ReportsTest() : lab_(fresh_lab()) {}

  // Each call starts a new session over the same folder: files from the earlier Lab stay, while
  // what that Lab remembered is gone. The outcome test relies on this.
  std::unique_ptr<Lab> fresh_lab() {
    auto lab = std::make_unique<Lab>(dir_ / "no-engine", SessionFolders{});
    const report::Account account{.uid = ::getuid(), .gid = ::getgid(), .home = dir_.path().string()};
    lab->reports().preset(*report::Spool::at(dir_ / "reports", account));
    return lab;
  }
  // The marker is an empty file, so its presence alone carries the consent. Removing it when it is
  // not there is no error.
  void consent(bool on) {
    if (on) {
      std::ofstream(dir_ / "reports/consent-on") << "";
    } else {
      std::filesystem::remove(dir_ / "reports/consent-on");
    }
  }
  // directory_iterator throws if the folder does not exist, so call this once something has been
  // saved there. The order of entries is unspecified, which is why the tests count files or expect
  // exactly one.
  std::vector<std::filesystem::path> files(const char* folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "reports" / folder)) out.push_back(e.path());
    return out;
  }
  static ToolError error(std::string kind) { return ToolError::make(std::move(kind), "m", "f"); }
  std::expected<json::Value, ToolError> tool(std::string_view name, json::Value args) {
    // With a null peer, run_facts leaves the client at "other", the value the expected bytes
    // contain.
    return report_tools::call(*lab_, nullptr, name, args);
  }
  // Folds both outcomes into one string: an error of kind report_unknown becomes "error
  // report_unknown", a normal reply gives its status, such as "saved".
  static std::string status(const std::expected<json::Value, ToolError>& r) {
    if (!r) return "error " + r.error().kind;
    return r->find("result")->find("status")->as_string();
  }

  // Must stay declared before lab_: members are initialised in this order, and fresh_lab uses dir_
  // to build lab_.
  testing::TempDir dir_;
  std::unique_ptr<Lab> lab_;
};

TEST_F(ReportsTest, EngineFailuresAreSavedAndOfferedOnlyWithConsent) {
  // on_tool_error does not count calls itself, so this single count is what yields session_calls
  // "1" in the bytes below.
  lab_->reports().count_call();
  // Consent is still off, so the report is written but no offer comes back.
  auto offered_none = failure_report::on_tool_error(*lab_, nullptr, "lab_backtest",
                                                    error("engine_exited").with("code", -32603));
  EXPECT_FALSE(offered_none);
  ASSERT_EQ(files("pending").size(), 1u);

  consent(true);
  // The second report of this tool and kind, hence repeat_24h "2-5" below. It carries no code, so
  // "code" is null there although the first error had one.
  auto offered = failure_report::on_tool_error(*lab_, nullptr, "lab_backtest", error("engine_exited"));
  ASSERT_TRUE(offered);
  const std::string id = offered->find("id")->as_string();
  EXPECT_EQ(*offered, failure_report::offer(*report::Hex32::parse(id)));
  EXPECT_EQ(offered->find("tool")->as_string(), "lab_report_failure");
  EXPECT_TRUE(offered->find("why")->as_string().starts_with("Quorvel may have caused this."));

  // The saved file, byte for byte, but for its time.
  const std::string bytes = dir_.read("reports/pending/" + id + ".json");
  auto record = report::PendingRecord::from_bytes(bytes);
  ASSERT_TRUE(record);
  const std::string day = report::Day::of_millis(record->at).to_string();
  EXPECT_EQ(bytes, R"({"at":)" + std::to_string(record->at) + R"(,"report":{"day":")" + day +
                       R"(","source":"tool_error","tool":"lab_backtest","kind":"engine_exited","code":null,)"
                       R"("exit_class":null,"exit_code":null,"reason":null,"process_type":null,"error_class":null,)"
                       R"("panic_file":null,"panic_line":null,"sandbox":"off","headless":true,"client":"other",)"
                       R"("agent_called":false,"outcome":null,"repeat_24h":"2-5","session_calls":"1",)"
                       R"("uptime":"<1m"}})");

  // A fourth of the same tool and kind on one day is neither saved nor offered.
  EXPECT_TRUE(failure_report::on_tool_error(*lab_, nullptr, "lab_backtest", error("engine_exited")));
  // Three are on disk by now, the one saved without consent included. The fourth add yields no id,
  // so nothing is offered and the count stays at 3.
  EXPECT_FALSE(failure_report::on_tool_error(*lab_, nullptr, "lab_backtest", error("engine_exited")));
  EXPECT_EQ(files("pending").size(), 3u);
}

TEST_F(ReportsTest, KindsDecideWhatIsSaved) {
  consent(true);
  struct Case {
    ToolError e;
    bool saved;
    bool offered;
  };
  // Consent is on for the whole table, so a missing offer is due to the kind alone. The unlisted
  // kind is saved because it is parsed to "other". The two trial_count_unverified rows differ only
  // in the busy journal, which turns a saved and offered error into neither.
  const Case cases[] = {
      {error("internal"), true, false},
      {error("a_kind_nobody_listed"), true, false},
      {error("method_not_allowed"), true, false},
      {error("invalid_params"), false, false},
      {error("sandbox_unavailable"), false, false},
      {error("trial_count_unverified").with("journal", "busy"), false, false},
      {error("trial_count_unverified"), true, true},
      {error("journal_error"), true, true},
  };
  std::size_t saved = 0;
  for (const Case& c : cases) {
    const bool offered = failure_report::on_tool_error(*lab_, nullptr, "lab_scan", c.e).has_value();
    // The bool adds 0 or 1, which makes `saved` the number of files expected so far; it ends at 5
    // after the eight cases. Checking after each case ties a wrong save to the kind that caused
    // it.
    saved += c.saved;
    EXPECT_EQ(offered, c.offered) << c.e.kind;
    EXPECT_EQ(files("pending").size(), saved) << c.e.kind;
  }
  // The report tools themselves are never reported.
  EXPECT_FALSE(failure_report::on_tool_error(*lab_, nullptr, "lab_feedback", error("internal")));
  EXPECT_EQ(files("pending").size(), saved);
}

TEST_F(ReportsTest, ReportFailureAddsTheOutcomeOnce) {
  auto offered = [&] {
    // Needed before the error, since without consent there is no offer and so no id to test with.
    consent(true);
    return failure_report::on_tool_error(*lab_, nullptr, "lab_backtest", error("engine_stopped"));
  }();
  ASSERT_TRUE(offered);
  std::string id = offered->find("id")->as_string();
  std::string upper = id;
  // std::toupper is undefined for negative values, and a plain char can be negative, hence the
  // cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // This call and the two refused ones after it must leave the report untouched, or the first
  // valid call below would not get "saved".
  EXPECT_EQ(status(tool("lab_report_failure", json::Object{{"report_id", upper}})), "error report_unknown");
  auto extra = tool("lab_report_failure", json::Object{{"report_id", id}, {"note", "x"}});
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().kind, "invalid_params");
  EXPECT_EQ(extra.error().untrusted_text, "unknown field `note`, expected `report_id` or `outcome`");
  auto word = tool("lab_report_failure", json::Object{{"report_id", id}, {"outcome", "won"}});
  EXPECT_EQ(word.error().untrusted_text, "not a known Outcome");

  auto saved = tool("lab_report_failure", json::Object{{"report_id", id}, {"outcome", "retried_ok"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (json::Value(json::Object{
                        {"next", json::Value()},
                        {"ok", true},
                        {"result", json::Object{{"message", "Saved on this computer. Quorvel's app sends it only "
                                                            "while failure reports are on in the person's Settings."},
                                                {"status", "saved"}}}})));
  auto record = report::PendingRecord::from_bytes(dir_.read("reports/pending/" + id + ".json"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->report.agent_called);
  EXPECT_EQ(record->report.outcome, "retried_ok");
  // No outcome is sent this time; the stored agent_called flag alone decides the answer.
  EXPECT_EQ(status(tool("lab_report_failure", json::Object{{"report_id", id}})), "already_reported");

  // Sent and removed by the app: still known to this session, not to the next.
  std::filesystem::remove(dir_ / "reports/pending" / (id + ".json"));
  // With the file gone the spool finds no record, so the answer now rests on the id that
  // on_tool_error remembered in this Lab.
  EXPECT_EQ(status(tool("lab_report_failure", json::Object{{"report_id", id}})), "already_reported");
  lab_ = fresh_lab();
  EXPECT_EQ(status(tool("lab_report_failure", json::Object{{"report_id", id}})), "error report_unknown");
}

TEST_F(ReportsTest, FeedbackSavedNotedAndLimited) {
  auto flag = [&](std::string kind, std::string concern, std::optional<std::string> market = std::nullopt) {
    // market is left out, not sent as null, when the caller gives none; the pairing check in
    // feedback goes by its presence.
    json::Object args{{"kind", kind}, {"tool", concern}};
    if (market) args.set("market", *market);
    return tool("lab_feedback", std::move(args));
  };
  EXPECT_EQ(status(flag("idea", "general")), "saved");
  // The same kind and tool again: the earlier flag is counted once more and no new file appears,
  // so it does not use up one of the five.
  EXPECT_EQ(status(flag("idea", "general")), "already_noted");
  EXPECT_EQ(status(flag("missing_data", "lab_scan", "crypto")), "saved");
  EXPECT_EQ(status(flag("missing_tool", "lab_scan")), "saved");
  EXPECT_EQ(status(flag("reply_unclear", "lab_scan")), "saved");
  EXPECT_EQ(status(flag("docs_unclear", "lab_scan")), "saved");
  // Five different pairs have been saved by now, so this sixth one meets the daily limit.
  auto limited = flag("result_doubtful", "lab_show");
  EXPECT_EQ(status(limited), "limit_reached");
  EXPECT_EQ(limited->find("result")->find("message")->as_string(),
            "Quorvel keeps at most 5 flags a day. This one was not saved.");
  EXPECT_EQ(files("feedback").size(), 5u);

  struct Refused {
    json::Value args;
    std::string message;
  };
  // The day's limit is already used up here, yet every row must give invalid_params and not
  // limit_reached, because the arguments are checked before the spool is asked. The "bonds" row
  // also fixes the order of checks: its kind does allow a market, so only the word is wrong.
  const Refused refused[] = {
      {json::Object{{"kind", "missing_data"}, {"tool", "general"}},
       "market is required with missing_data and not allowed with any other kind"},
      {json::Object{{"kind", "idea"}, {"tool", "general"}, {"market", "forex"}},
       "market is required with missing_data and not allowed with any other kind"},
      {json::Object{{"kind", "praise"}, {"tool", "general"}}, "not a known FeedbackKind"},
      {json::Object{{"kind", "idea"}, {"tool", "lab_nope"}}, "not a known Concern"},
      {json::Object{{"kind", "idea"}, {"tool", "general"}, {"impact", "huge"}}, "not a known Impact"},
      {json::Object{{"kind", "missing_data"}, {"tool", "general"}, {"market", "bonds"}}, "not a known Market"},
      {json::Object{{"tool", "general"}}, "missing field `kind`"},
  };
  for (const Refused& r : refused) {
    auto answer = tool("lab_feedback", r.args);
    ASSERT_FALSE(answer) << r.message;
    EXPECT_EQ(answer.error().kind, "invalid_params");
    EXPECT_EQ(answer.error().untrusted_text, r.message);
  }
}

TEST_F(ReportsTest, FeedbackBytesAreTheSpoolsOwn) {
  // The record does not use the argument names throughout: the `kind` argument is stored as
  // "feedback", next to a fixed source of "agent_feedback".
  ASSERT_EQ(status(tool("lab_feedback", json::Object{{"kind", "missing_data"}, {"market", "crypto"},
                                                     {"tool", "lab_backtest"}, {"impact", "slowed_task"}})),
            "saved");
  const auto saved = files("feedback");
  // Guards saved[0] below, which would be out of range if no file had been written.
  ASSERT_EQ(saved.size(), 1u);
  const std::string bytes = dir_.read(saved[0]);
  auto note = report::PendingNote::from_bytes(bytes);
  ASSERT_TRUE(note);
  EXPECT_EQ(bytes, R"({"at":)" + std::to_string(note->at) + R"(,"note":{"day":")" +
                       report::Day::of_millis(note->at).to_string() +
                       R"(","source":"agent_feedback","tool":"lab_backtest","feedback":"missing_data",)"
                       R"("market":"crypto","impact":"slowed_task","sandbox":"off","headless":true,)"
                       R"("client":"other","repeat_24h":"1","uptime":"<1m"}})");
}

TEST_F(ReportsTest, TheReportToolsAreListedWithTheirSchemas) {
  const json::Array entries = report_tools::entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].find("name")->as_string(), "lab_report_failure");
  // Compares the whole schema, so a change to the outcome words, to their order or to the ban on
  // extra properties shows up here.
  EXPECT_EQ(*entries[0].find("inputSchema"),
            (json::Value(json::Object{
                {"additionalProperties", false},
                {"properties",
                 json::Object{{"outcome", json::Object{{"enum", json::Array{"retried_ok", "retried_failed", "gave_up",
                                                                            "asked_person", "not_retried"}},
                                                       {"type", "string"}}},
                              {"report_id", json::Object{{"pattern", "^[0-9a-f]{32}$"}, {"type", "string"}}}}},
                {"required", json::Array{"report_id"}},
                {"type", "object"}})));
  EXPECT_EQ(entries[1].find("name")->as_string(), "lab_feedback");
  const auto& props = *entries[1].find("inputSchema")->find("properties");
  // The count follows the concern word list, so adding or removing a word there means changing
  // this number too.
  EXPECT_EQ(props.find("tool")->find("enum")->as_array().size(), 17u);
  // market is absent although missing_data needs it; that rule is tested through the refused calls
  // above.
  EXPECT_EQ(*entries[1].find("inputSchema")->find("required"), (json::Value(json::Array{"kind", "tool"})));
  // find returns null for a key that is absent, so this checks that the lab_feedback entry carries
  // no annotations at all.
  EXPECT_EQ(entries[1].find("annotations"), nullptr);
}

}  // namespace
}  // namespace qv::mcp
