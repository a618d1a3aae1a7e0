/*
 * Runs argument records through read and check and compares the outcome with the exact message
 * expected. A helper folds the two stages into one word or message, so a table shows at which
 * stage a bad value is stopped. Further tests pin the text that params writes, the id rule and the
 * tool catalogue. The catalogue is tested here because its schemas describe the same arguments.
 */
#include "quorvel-mcp/delegate/args.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/core/sorted.h"
#include "quorvel-mcp/delegate/catalogue.h"

namespace qv::mcp::bound {
namespace {

// "ok", the check's message, or "schema" for a reading failure.
std::string delegate_outcome(const json::Value& args) {
  // Also checks what sets the two failures apart: a reading failure must carry untrusted_text, a
  // failed check must not. These are EXPECTs, so a mismatch is reported and the row still returns
  // its outcome.
  auto read = DelegateArgs::read(args);
  if (!read) {
    EXPECT_EQ(read.error().message, "The arguments do not match the tool's schema.");
    EXPECT_EQ(read.error().fix, "Send only the fields the schema lists.");
    EXPECT_TRUE(read.error().untrusted_text.has_value());
    return "schema";
  }
  auto checked = read->check();
  if (!checked) {
    EXPECT_EQ(checked.error().kind, "invalid_params");
    EXPECT_EQ(checked.error().fix, "Check the arguments against the tool's schema.");
    EXPECT_FALSE(checked.error().untrusted_text.has_value());
    return checked.error().message;
  }
  return "ok";
}

// The extra text is spliced in before the closing brace, so it must be empty or start with a
// comma.
json::Value with_task(std::string extra) { return *json::read(R"({"task":"Summarise the log")" + extra + "}"); }

TEST(DelegateArgs, ChecksInTheirOrder) {
  // 80 characters in 160 bytes, which shows that the title limit counts characters and not bytes.
  const std::string two_byte_80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xC3\xA9";
    return s;
  }();
  struct Case {
    json::Value args;
    std::string want;
  };
  // Rows with two faults fix the order of the checks: timeoutMs 0 with mode async must report the
  // mode and not the range. The long tasks sit at the byte limit: 16384 letters pass, while 16383
  // letters and a two-byte character make 16385 and fail. A wide space at the end of a real task
  // is accepted, but a task of nothing else is blank. Negative and fractional timeouts stop in the
  // reading, because the field is an unsigned integer.
  const Case cases[] = {
      {with_task(""), "ok"},
      {*json::read(R"({"task":"   \t\n"})"), "task must be 1 to 16384 bytes"},
      {json::Object{{"task", std::string(16384, 'a')}}, "ok"},
      {json::Object{{"task", std::string(16383, 'a') + "\xC3\xA9"}}, "task must be 1 to 16384 bytes"},
      {json::Object{{"task", std::string(5461, 'a') + std::string(5461, 'b') + "\xE2\x80\x83"}}, "ok"},
      {json::Object{{"task", "\xE3\x80\x80"}}, "task must be 1 to 16384 bytes"},  // ideographic space only
      {json::Object{{"task", "t"}, {"title", two_byte_80}}, "ok"},
      {json::Object{{"task", "t"}, {"title", std::string(81, 'a')}},
       "title must be 1 to 80 characters on one plain line"},
      {json::Object{{"task", "t"}, {"title", "a\tb"}}, "title must be 1 to 80 characters on one plain line"},
      {json::Object{{"task", "t"}, {"title", "a\nb"}}, "title must be 1 to 80 characters on one plain line"},
      {json::Object{{"task", "t"}, {"title", "a\xC2\x85"}}, "title must be 1 to 80 characters on one plain line"},
      {json::Object{{"task", "t"}, {"title", "   "}}, "title must be 1 to 80 characters on one plain line"},
      {with_task(R"(,"target":{"provider":"codex","model":"gpt-5.1:high[beta]_x-1"})"), "ok"},
      {with_task(R"(,"target":{"provider":"claude","model":"two words"})"), "model name is not allowed"},
      {json::Object{{"task", "t"}, {"target", json::Object{{"provider", "claude"}, {"model", std::string(65, 'm')}}}},
       "model name is not allowed"},
      {with_task(R"(,"timeoutMs":0,"mode":"async")"), "timeoutMs only goes with mode wait"},
      {with_task(R"(,"timeoutMs":0)"), "timeoutMs only goes with mode wait"},
      {with_task(R"(,"timeoutMs":0,"mode":"wait")"), "timeoutMs must be 1 to 3600000"},
      {with_task(R"(,"timeoutMs":3600001,"mode":"wait")"), "timeoutMs must be 1 to 3600000"},
      {with_task(R"(,"timeoutMs":3600000,"mode":"wait")"), "ok"},
      {with_task(R"(,"runtimeMode":"inherit")"), "ok"},
      {with_task(R"(,"runtimeMode":"root")"), "unknown runtimeMode"},
      {with_task(R"(,"clientRequestId":"a b")"), "bad clientRequestId"},
      {json::Object{{"task", "t"}, {"clientRequestId", std::string(64, 'k')}}, "ok"},
      {with_task(R"(,"clientRequestId":"req_1-A")"), "ok"},
      {with_task(R"(,"title":null,"mode":null)"), "ok"},
      // Reading failures, never check messages.
      {with_task(R"(,"timeoutMs":-5,"mode":"wait")"), "schema"},
      {with_task(R"(,"timeoutMs":1.5,"mode":"wait")"), "schema"},
      {with_task(R"(,"mode":"later")"), "schema"},
      {with_task(R"(,"target":{"provider":"gemini"})"), "schema"},
      {with_task(R"(,"provider":"claude")"), "schema"},
      {with_task(R"(,"target":{"model":"m"})"), "schema"},
      {*json::read(R"({"title":"no task"})"), "schema"},
      {*json::read(R"([])"), "schema"},
  };
  // The failure text is cut to 120 bytes so that a 16 KB task does not flood the log.
  for (const Case& c : cases) EXPECT_EQ(delegate_outcome(c.args), c.want) << json::write(c.args).substr(0, 120);
}

TEST(DelegateArgs, OnlyWhatWasGivenIsSentAsGiven) {
  // The spaces at both ends must survive, since trimming serves the blank test and does not change
  // the task.
  auto only_task = DelegateArgs::read(*json::read(R"({"task":"  keep spaces  "})"));
  ASSERT_TRUE(only_task);
  EXPECT_EQ(json::write(only_task->params()), R"({"task":"  keep spaces  "})");
  // The input lists its members by name, while the expected output has the order in which params
  // writes them, so the comparison also pins that order.
  auto all = DelegateArgs::read(*json::read(
      R"({"clientRequestId":"c1","mode":"wait","runtimeMode":"auto","target":{"provider":"claude"},)"
      R"("task":"t","timeoutMs":5000,"title":"T"})"));
  ASSERT_TRUE(all);
  EXPECT_EQ(json::write(all->params()),
            R"({"task":"t","target":{"provider":"claude"},"title":"T","mode":"wait","timeoutMs":5000,)"
            R"("runtimeMode":"auto","clientRequestId":"c1"})");
}

TEST(TaskAndAnswerArgs, IdsAndTextAreChecked) {
  // "t/1" is a string and so reads well; the slash is caught later, in check. An extra member
  // already fails the reading.
  auto task = TaskArgs::read(*json::read(R"({"taskId":"t/1"})"));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->check().error().message, "bad taskId");
  EXPECT_FALSE(TaskArgs::read(*json::read(R"({"taskId":"t","x":1})")));

  struct Case {
    const char* args;
    const char* want;
  };
  // An empty want stands for success. In the first row the taskId is good and the requestId bad,
  // in the second the other way round, and both give the shared message.
  const Case cases[] = {
      {R"({"taskId":"t1","requestId":"r/1","text":"yes"})", "bad taskId or requestId"},
      {R"({"taskId":"","requestId":"r1","text":"yes"})", "bad taskId or requestId"},
      {R"({"taskId":"t1","requestId":"r1","text":" "})", "text must be 1 to 4096 bytes"},
      {R"({"taskId":"t1","requestId":"r1","text":"yes"})", ""},
  };
  for (const Case& c : cases) {
    auto a = AnswerArgs::read(*json::read(c.args));
    ASSERT_TRUE(a) << c.args;
    auto checked = a->check();
    EXPECT_EQ(checked ? "" : checked.error().message, c.want) << c.args;
  }
  // Built directly, without read, to test check alone. It starts one byte over the limit, and
  // dropping one byte brings it to exactly 4096.
  AnswerArgs long_text{"t1", "r1", std::string(4097, 'x')};
  EXPECT_EQ(long_text.check().error().message, "text must be 1 to 4096 bytes");
  long_text.text.pop_back();
  EXPECT_TRUE(long_text.check());
}

TEST(NoArgs, OnlyAnEmptyObjectReads) {
  EXPECT_TRUE(read_no_args(json::Object{}));
  auto r = read_no_args(*json::read(R"({"x":1})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "invalid_params");
  // The offending name must show up in untrusted_text, so the agent can tell which field to leave
  // out.
  EXPECT_NE(r.error().untrusted_text.value_or("").find("unknown field `x`"), std::string::npos);
}

TEST(IsId, LettersDigitsHyphensUnderscoresUpTo64) {
  EXPECT_TRUE(is_id("a"));
  EXPECT_TRUE(is_id(std::string(64, 'Z')));
  EXPECT_FALSE(is_id(std::string(65, 'Z')));
  EXPECT_FALSE(is_id(""));
  // The last entry is one letter in two bytes; both lie outside ASCII, so it fails although it is
  // a letter.
  for (const char* bad : {"a b", "a/b", "a.b", "\xC3\xA9"}) EXPECT_FALSE(is_id(bad)) << bad;
}

TEST(DelegationCatalogue, FiveToolsWithTheirSchemas) {
  const auto tools = bound::tools();
  ASSERT_EQ(tools.size(), 5u);
  // Written without sorting, so the member order that the tool builder produces is pinned too. A
  // tool without arguments has no "required" member at all.
  EXPECT_EQ(json::write(tools[0]),
            R"({"annotations":{"readOnlyHint":true},"description":"The providers Quorvel can start for a delegated )"
            R"(task, their models, and the modes a child may have.","inputSchema":{"additionalProperties":false,)"
            R"("properties":{},"type":"object"},"name":"lab_agents"})");
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.find("name")->as_string());
  // The order matters as well as the names, because the checks below pick tools by index.
  EXPECT_EQ(names,
            (std::vector<std::string>{"lab_agents", "delegate_task", "task_status", "task_cancel", "task_answer"}));
  const auto* answer = tools[4].find("inputSchema");
  EXPECT_EQ(json::write(*answer->find("required")), R"(["taskId","requestId","text"])");
  // Sorted first, because id_schema puts type before pattern and description; the comparison then
  // does not depend on that order.
  EXPECT_EQ(json::write(sorted(*answer->find("properties")->find("requestId"))),
            R"({"description":"The requestId that task_status returned with needs_input.",)"
            R"("pattern":"^[A-Za-z0-9_-]{1,64}$","type":"string"})");
  EXPECT_EQ(json::write(sorted(*answer->find("properties")->find("text"))),
            R"({"maxLength":4096,"minLength":1,"type":"string"})");
  // Annotations appear on the tool that reads a task's state and are absent from those that start
  // or cancel one.
  EXPECT_EQ(tools[1].find("annotations"), nullptr);
  EXPECT_NE(tools[2].find("annotations"), nullptr);
  EXPECT_EQ(tools[3].find("annotations"), nullptr);
}

}  // namespace
}  // namespace qv::mcp::bound
