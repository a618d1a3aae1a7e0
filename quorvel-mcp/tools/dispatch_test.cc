/*
 * Calls the dispatcher with JSON text and compares serialized replies, or just the error kind,
 * against literals. The Lab has a path with no engine behind it, so a case shows how far a call
 * gets on argument checks and session state alone. The order pinned here is parsing, then ids and
 * limits, then the need for a project. Further tests cover headless show replies, the optional
 * trial member and the limit on agent runs.
 */
#include "quorvel-mcp/tools/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/tools/agent_slot.h"

namespace qv::mcp::tools {
namespace {

// No engine program lies there: a call that reached the engine would fail
// with an engine error, so these tests also show that nothing was sent.
Lab no_engine() { return Lab("/nonexistent/quorvel-engine"); }

// The reader's result is dereferenced at once, so the text must be valid JSON. The optional
// returned here holds a value, so calls made through this helper do not cover absent arguments.
std::optional<json::Value> args(std::string_view text) { return *json::read(text); }

// On an unexpected success this records a failure and returns "", so the caller's comparison fails
// too while its loop goes on to the next name.
std::string failed(Lab& lab, std::string_view name, std::string_view arguments) {
  auto outcome = call(lab, Call{}, name, args(arguments));
  EXPECT_FALSE(outcome) << name;
  return outcome ? "" : json::write(outcome.error().to_json());
}

// The near misses differ from lab_status by a capital, a trailing space or a hyphen, and the empty
// name is refused like the rest. The null next shows that the fix_arguments hint is not added to
// unknown_tool.
TEST(Dispatch, NamesMatchExactly) {
  Lab lab = no_engine();
  for (std::string_view name : {"Lab_status", "lab_status ", "lab-status", "lab_report_failure", "lab_agent", ""}) {
    EXPECT_EQ(failed(lab, name, "{}"),
              R"({"error":{"fix":"Call tools/list for the Quorvel tools.","kind":"unknown_tool",)"
              R"("message":"There is no tool by that name."},"next":null,"ok":false})")
        << name;
  }
}

// No project is set on this Lab, so the kind no_project marks a case whose arguments passed their
// checks. A case that expects invalid_params was stopped earlier.
TEST(Dispatch, ReadersAndIdsComeFirst) {
  Lab lab = no_engine();
  // The expected texts are written with "next":null, and the loop below puts in the hint for the
  // tool under test.
  const std::string bad_run =
      R"({"error":{"fix":"Use a run id from lab_backtest or lab://journal.","kind":"invalid_params",)"
      R"("message":"run must be a 32-character run id."},"next":null,"ok":false})";
  const std::string bad_idea =
      R"({"error":{"fix":"Use an idea id from lab_register_idea or lab://ideas.","kind":"invalid_params",)"
      R"("message":"idea must be a 32-character idea id."},"next":null,"ok":false})";
  const std::string id = "0123456789abcdef0123456789abcdef";
  // This has the same digits as id with the letters in capitals, so a refusal here shows that an
  // id must be lower case.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const std::string reason(20, 'r');
  const std::string blanks(10, ' ');
  // U+1F600 is one code point but four bytes in UTF-8. A note of 2000 of them is 8000 bytes and
  // still passes, while 2001 are refused, which shows that the limit counts code points.
  auto emoji = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\U0001F600";
    return s;
  };
  // Only the field name in the message varies; the fix text is the same for title, reason and
  // data_path.
  auto limits = [](std::string_view name) {
    return R"({"error":{"fix":"Give a title of 1 to 120 characters and a reason of 20 to 2,000 characters.",)"
           R"("kind":"invalid_params","message":")" +
           std::string(name) + R"( is not within the schema's limits."},"next":null,"ok":false})";
  };
  // Pairs of cases sit on either side of a limit: 4096 bytes of data_path pass and 4097 do not.
  // The reason of 20 letters and 1981 blanks has 2001 characters and is refused, though it would
  // fit once trimmed. A wrong language with a bad run id gets the run error, which fixes the order
  // of those two checks.
  struct Case {
    std::string_view name;
    std::string arguments;
    std::string want;  // the whole reply, or the kind
  } cases[] = {
      {"lab_status", R"({"x":1})", "invalid_params"},
      {"lab_scan", R"({"path":"a.py"})",
       R"({"error":{"fix":"Send only the fields the schema lists.","kind":"invalid_params","message":"The )"
       R"(arguments do not match the tool's schema.","untrusted_text":"unknown field `path`, expected `file`"},)"
       R"("next":null,"ok":false})"},
      {"lab_export", R"({"run":"0123456789ABCDEF0123456789ABCDEF","language":"rust"})", bad_run},
      {"lab_validate", R"({"run":""})", bad_run},
      {"lab_confirm", R"({"idea":"x","run":"y"})", bad_idea},
      {"lab_confirm", R"({"idea":")" + id + R"(","run":"y"})", bad_run},
      {"lab_confirm_result", R"({"idea":"x"})", bad_idea},
      {"lab_show", R"({"view":"home","run":""})", bad_run},
      // Past the readers and the tools' own limits, the call needs the project.
      {"lab_export", R"({"run":")" + id + R"(","language":"rust"})", "no_project"},
      {"lab_export", R"({"run":")" + id + R"(","language":"csharp"})", "no_project"},
      {"lab_export", R"({"run":")" + id + R"(","language":"Python"})",
       R"({"error":{"fix":"Use python, pine, mql5, cpp, rust or csharp.","kind":"invalid_params",)"
       R"("message":"language is not one Quorvel exports to."},"next":null,"ok":false})"},
      {"lab_export", R"({"run":"x","language":"Python"})", bad_run},
      {"lab_scan", R"({"file":"a.py"})", "no_project"},
      {"lab_backtest", R"({"file":"s.py","entry":"f","data_path":"d.csv"})", "no_project"},
      {"lab_backtest", R"({"file":"s.py","entry":"f","data_path":"d.csv","idea":")" + upper + R"("})", bad_idea},
      {"lab_backtest", R"({"file":"s.py","entry":"f","data_path":"d.csv","note":")" + emoji(2000) + R"("})",
       "no_project"},
      {"lab_backtest", R"({"file":"s.py","entry":"f","data_path":"d.csv","note":")" + emoji(2001) + R"("})",
       R"({"error":{"fix":"Keep the note under 2,000 characters.","kind":"invalid_params",)"
       R"("message":"note is too long."},"next":null,"ok":false})"},
      {"lab_open_project", R"({"path":"p"})", "invalid_params"},
      {"lab_check_data", R"({"data_path":"d.csv"})", "no_project"},
      {"lab_validate", R"({"run":")" + id + R"("})", "no_project"},
      {"lab_register_idea", R"({"data_path":"d","title":")" + std::string(121, 't') + R"(","reason":")" + reason + R"("})",
       limits("title")},
      {"lab_register_idea", R"({"data_path":"d","title":")" + emoji(120) + R"(","reason":")" + reason + R"("})",
       "no_project"},
      {"lab_register_idea", R"({"data_path":"d","title":" \t\u3000","reason":"r"})", limits("title")},
      {"lab_register_idea",
       R"({"data_path":"d","title":"t","reason":")" + blanks + std::string(19, 'r') + blanks + R"("})",
       limits("reason")},
      {"lab_register_idea",
       R"({"data_path":"d","title":"t","reason":")" + reason + std::string(1981, ' ') + R"("})", limits("reason")},
      {"lab_register_idea", R"({"data_path":")" + std::string(4096, 'd') + R"(","title":"t","reason":")" + reason + R"("})",
       "no_project"},
      {"lab_register_idea", R"({"data_path":")" + std::string(4097, 'd') + R"(","title":"t","reason":")" + reason + R"("})",
       limits("data_path")},
  };
  for (const auto& c : cases) {
    auto outcome = call(lab, Call{}, c.name, args(c.arguments));
    // ASSERT ends the test here, because the lines below read outcome.error(), which exists only
    // on failure.
    ASSERT_FALSE(outcome) << c.name;
    if (c.want.starts_with("{")) {
      // Every refusal of arguments points back at the tool that refused them.
      std::string want = c.want;
      // The 11 is the length of "next":null with its quotes: 6 for the name, 1 for the colon and 4
      // for null. A whole-reply want must contain that text, since replace throws when find
      // returns npos.
      want.replace(want.find(R"("next":null)"), 11,
                   R"("next":{"lesson":null,"step":"fix_arguments","tool":")" + std::string(c.name) +
                       R"(","why":"Mend the argument the error names, then call )" + std::string(c.name) +
                       R"( again."})");
      EXPECT_EQ(json::write(outcome.error().to_json()), want) << c.name << " " << c.arguments;
    } else {
      // Such a case pins the kind alone, so its message and fix may change without breaking this
      // test.
      EXPECT_EQ(outcome.error().kind, c.want) << c.name << " " << c.arguments;
    }
  }
}

// A view that cannot be shown is still a success reply, with "shown":false and a reason. The next
// step depends on the session: without a project it is to open one.
TEST(Show, AnswersHeadlessWithoutSending) {
  Lab lab = no_engine();
  auto journal = call(lab, Call{}, "lab_show", args(R"({"view":"journal"})"));
  ASSERT_TRUE(journal);
  EXPECT_EQ(json::write(*journal),
            R"({"next":{"lesson":null,"step":"open_project","tool":"lab_open_project","why":"Open a project folder )"
            R"(first: Quorvel keeps every trial in that folder's journal. Pass data_path too: the reply then holds )"
            R"(the data check."},"ok":true,"result":{"reason":"Quorvel is closed (headless mode); the user sees )"
            R"(every run when Quorvel opens.","shown":false,"view":"journal"}})");
  // Set directly on the Lab, without lab_open_project, which would need the engine. With a project
  // current, the hint becomes lab_status.
  lab.set_current("/work/project");
  auto validate = call(lab, Call{}, "lab_show", args(R"({"view":"validate","run":"0123456789abcdef0123456789abcdef"})"));
  ASSERT_TRUE(validate);
  EXPECT_EQ(json::write(*validate),
            R"({"next":{"lesson":null,"step":"status","tool":"lab_status","why":"The user sees this view when Quorvel )"
            R"(opens. Call lab_status for where the project stands and the step after it."},"ok":true,"result":)"
            R"({"reason":"Quorvel is closed (headless mode); the run waits in the )"
            R"(journal and shows when Quorvel opens.","shown":false,"view":"validate"}})");
}

// Whole texts are compared, so a "trial":null in the first reply would fail the test.
TEST(Ok, TrialOnlyWhenGiven) {
  EXPECT_EQ(json::write(ok(json::Object{}, std::nullopt, json::Value())), R"({"next":null,"ok":true,"result":{}})");
  EXPECT_EQ(json::write(ok(json::Object{}, json::Object{{"counted", 1}}, json::Value())),
            R"({"next":null,"ok":true,"result":{},"trial":{"counted":1}})");
}

TEST(AgentSlot, TwoPlacesThenBusy) {
  Lab lab = no_engine();
  auto first = agent_slot(lab);
  auto second = agent_slot(lab);
  // The third request means something only while both places are held, so the test stops here if
  // either was refused.
  ASSERT_TRUE(first && second);
  auto third = agent_slot(lab);
  ASSERT_FALSE(third);
  EXPECT_EQ(json::write(third.error().to_json()),
            R"({"error":{"fix":"Wait for one to finish, then run again.","kind":"busy","limit":2,)"
            R"("message":"Two agent runs are already running.","retry_hint":"after a running lab_backtest returns"},)"
            R"("next":null,"ok":false})");
  // Assigning an error destroys the slot that first held, and that releases its place.
  first = std::unexpected(ToolError{});  // gives its place back
  // The slot taken here is a temporary and is given back at the end of the statement. With second
  // still holding one of the two places, one is available on the next line.
  EXPECT_TRUE(agent_slot(lab));
  EXPECT_EQ(lab.agent_runs().available(), 1u);
}

}  // namespace
}  // namespace qv::mcp::tools
