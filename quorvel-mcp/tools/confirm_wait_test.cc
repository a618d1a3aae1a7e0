/*
 * Tests wait_length, shot_state and shot_reply on literal values, with no engine, session or
 * waiting thread. The reply tests pass each JSON answer through shot_state first, as the tools do,
 * and then look at the result and next members of the reply, or at its error.
 */
#include "quorvel-mcp/tools/confirm_wait.h"

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools::confirm_wait {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
json::Value read(std::string_view text) { return *json::read(text); }

constexpr std::string_view kNumbers =
    R"({"tail_bars":300,"bar_sharpe_ann":0.5,"sharpe_ann":1.25,"sharpe_shrunk_ann":0.4,"sharpe_interval_90":[-0.3,1.1]})";

TEST(ConfirmWaitLength, TheEnvironmentReplacesTheDefaultOnlyWithAWholeNumberFrom30To1900) {
  struct Case {
    const char* env;
    // Expected length without the bridge. A result of 1900 marks a refused text, except where the
    // text is 1900 itself or the variable is unset.
    std::uint64_t headless;
  };
  // 30 and 1900 are the accepted ends, 29 and 1901 their refused neighbours. The no-break space
  // takes two bytes in UTF-8, so that case passes only because trimming works on code points. The
  // last text is too large for 64 bits.
  const Case cases[] = {{nullptr, 1900}, {"45", 45},       {"  45 \t", 45},
                        {"+45", 45},     {"\u00a045", 45}, {"30", 30},
                        {"1900", 1900},  {"29", 1900},     {"1901", 1900},
                        {"-45", 1900},   {"45a", 1900},    {"+", 1900},
                        {"-", 1900},     {"", 1900},       {"++45", 1900},
                        {"4 5", 1900},   {"45.0", 1900},   {"99999999999999999999999", 1900}};
  for (const Case& c : cases) {
    EXPECT_EQ(wait_length(false, c.env), c.headless) << (c.env ? c.env : "unset");
  }
  // With the bridge a refused text falls back to 270, not 1900, while an accepted 600 applies
  // although it is longer than that default.
  EXPECT_EQ(wait_length(true, nullptr), 270u);
  EXPECT_EQ(wait_length(true, "29"), 270u);
  EXPECT_EQ(wait_length(true, "600"), 600u);
}

TEST(ConfirmShotState, ReadsGradedStalledAndEverythingElseAsRunning) {
  // A null grade still counts as graded, because only the member's presence is tested here;
  // shot_reply judges its value. Any status shown here blocks the grade, even the number 1, and
  // "Stalled" fails because the comparison is case-sensitive.
  const std::pair<const char*, State> cases[] = {
      {R"({"grade":null})", State::graded},
      {R"({"grade":"Promising","shot":1})", State::graded},
      {R"({"status":"stalled"})", State::stalled},
      {R"({"status":"stalled","grade":"Promising"})", State::stalled},
      {R"({"status":"running","grade":"Promising"})", State::running},
      {R"({"status":1,"grade":"Promising"})", State::running},
      {R"({"status":"Stalled"})", State::running},
      {R"({})", State::running},
      {R"([{"grade":1}])", State::running},
      {R"("stalled")", State::running},
  };
  for (const auto& [text, state] : cases) {
    const Shot shot = shot_state(read(text));
    EXPECT_EQ(shot.state, state) << text;
    // The reply must come through unchanged in each state, since shot_reply reads its members from
    // it.
    EXPECT_EQ(shot.reply, read(text)) << text;
  }
}

TEST(ConfirmShotReply, RunningShowsItsCountsOnlyWhenWhole) {
  const json::Value reply = *shot_reply(
      shot_state(read(R"({"status":"running","idea_id":"ABC","shot":-1,"reply_after_s":2.5,"code_sha256":"sha256:)" +
                      std::string(64, 'A') + R"("})")));
  // The values -1, 2.5 and "ABC" are not usable as a count, a delay and an idea id, so they show
  // as null and are neither rounded nor left out. The digest is readable: it loses its sha256:
  // prefix and turns to lower case.
  EXPECT_EQ(testing::canonical(*reply.find("result")),
            R"({"code_sha256":")" + std::string(64, 'a') +
                R"(","idea_id":null,"params":null,"params_note":"unknown","reply_after_s":null,"run_id":null,)"
                R"("shot":null,"status":"running"})");
}

TEST(ConfirmShotReply, AGradeIsShownUnsealedWithItsHint) {
  struct Case {
    std::string answer;
    const char* level_breaks;  // the view's seal, canonical
    // A part of the text expected in the next step's why.
    const char* why_has;
    // Whether the why speaks of several assets. That is expected only in the last case, where
    // tail_risk_untested meets three visible symbols; two symbols without that reason do not bring
    // it in.
    bool panel_sentence;
  };
  // The first answer claims a sealed level and the view must still say not_sealed, with an empty
  // list of breaks. In the last two, a held_floor of 2.5 is not a whole number, so the hint names
  // 250 bars, while 120 is used as it stands.
  const Case cases[] = {
      {R"({"grade":"Confirmed","code_sha256":null,"numbers":)" + std::string(kNumbers) +
           R"(,"family":{"bar_sharpe_ann":0.5,"closed":false},"seal":{"level":"sealed"}})",
       R"("breaks":[],"level":"not_sealed")", "Promising", false},
      {R"({"grade":"Not supported","code_sha256":null,"family":{"bar_sharpe_ann":0.5,"closed":false},)"
       R"("seal":{"breaks":["a"]},"visible_symbols":2})",
       R"("level":"not_sealed")", "Not supported on the confirm rows", false},
      {R"({"grade":"Not supported","code_sha256":null,"family":{"bar_sharpe_ann":0.5,"closed":false},)"
       R"("reason":"tail_risk_untested","held_floor":2.5,"visible_symbols":1})",
       R"("level":"not_sealed")", "at least 250 bars at full size before the confirm period and 250 in it", false},
      {R"({"grade":"Not supported","code_sha256":null,"family":{"bar_sharpe_ann":0.5,"closed":false},)"
       R"("reason":"tail_risk_untested","held_floor":120,"visible_symbols":3})",
       R"("level":"not_sealed")", "at least 120 bars", true},
  };
  for (const Case& c : cases) {
    const json::Value reply = *shot_reply(shot_state(read(c.answer)));
    const json::Value& result = *reply.find("result");
    // This holds for the first case too, whose answer does carry numbers: its grade is Confirmed
    // and its family is still open.
    EXPECT_EQ(result.find("numbers"), nullptr) << c.answer;
    EXPECT_NE(testing::canonical(*result.find("seal")).find(c.level_breaks), std::string::npos)
        << c.answer << " " << testing::canonical(*result.find("seal"));
    const std::string& why = reply.find("next")->find("why")->as_string();
    EXPECT_NE(why.find(c.why_has), std::string::npos) << why;
    EXPECT_EQ(why.find("several assets") != std::string::npos, c.panel_sentence) << why;
    EXPECT_EQ(reply.find("trial"), nullptr);
  }
}

// Whatever the grade, a shot of a strategy the sandbox refused says so and
// stops, its attempts as untrusted text.
TEST(ConfirmShotReply, ARefusedStrategyStopsWhateverItsGrade) {
  // One favourable and one unfavourable grade, to show that the refusal decides the next step and
  // the grade does not.
  for (const char* grade : {"Confirmed", "Not supported"}) {
    const json::Value reply = *shot_reply(shot_state(read(
        std::string(R"({"grade":")") + grade +
        R"(","code_sha256":null,"family":{"bar_sharpe_ann":null,"closed":true},"tripwire":{"refused":["ran a process"],"seen":["confirm"],"tried":["os.system","\u202ex"]}})")));
    const json::Value& tripwire = *reply.find("result")->find("tripwire");
    EXPECT_EQ(testing::canonical(tripwire),
              R"({"refused":["ran a process"],"seen":["confirm"],"tried":[{"untrusted_text":"os.system"},)"
              R"({"untrusted_text":"\\u{202e}x"}]})")
        << grade;
    EXPECT_EQ(reply.find("next")->find("step")->as_string(), "stop");
    EXPECT_NE(reply.find("next")->find("why")->as_string().find(
                  "The sandbox refused what this strategy tried (ran a process), so do not use it, whatever this grade "
                  "says."),
              std::string::npos);
  }
}

// The grade, its numbers, the code digest and the family's bar are read
// strictly: an answer the tool server cannot read is the engine's error,
// naming the member, never a view with nulls.
TEST(ConfirmShotReply, AMalformedGradedAnswerIsTheEnginesError) {
  // A valid family, so that a case built with it fails only for the member it is about.
  const std::string family = R"("family":{"bar_sharpe_ann":0.5,"closed":true})";
  // Each pair holds an answer and the end of the error text it must cause. Absent and null differ:
  // a null code_sha256 passes, as the later cases rely on, but leaving it out is an error. In the
  // Not supported case the numbers are well formed, and their mere presence is the mistake.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"grade":"Great","code_sha256":null,)" + family + "}", "member grade is not a grade"},
      {R"({"grade":"Promising",)" + family + "}", "member code_sha256 is missing or not a text"},
      {R"({"grade":"Promising","code_sha256":5,)" + family + "}", "member code_sha256 is missing or not a text"},
      {R"({"grade":"Promising","code_sha256":null})", "member family is not an object"},
      {R"({"grade":"Promising","code_sha256":null,"family":{"closed":true}})",
       "family's member bar_sharpe_ann is missing"},
      {R"({"grade":"Promising","code_sha256":null,"family":{"bar_sharpe_ann":"1","closed":true}})",
       "family's member bar_sharpe_ann is not a number"},
      {R"({"grade":"Promising","code_sha256":null,"family":{"bar_sharpe_ann":1}})",
       "family's member closed is not a boolean"},
      {R"({"grade":"Not supported","code_sha256":null,)" + family + R"(,"numbers":)" + std::string(kNumbers) + "}",
       "a Not supported grade has numbers"},
      {R"({"grade":"Promising","code_sha256":null,)" + family + R"(,"numbers":{"sharpe_ann":1.25}})",
       "numbers' tail_bars is missing"},
      {R"({"grade":"Promising","code_sha256":null,)" + family +
           R"(,"numbers":{"tail_bars":3,"bar_sharpe_ann":0.5,"sharpe_ann":1,"sharpe_shrunk_ann":"x"}})",
       "numbers' member sharpe_shrunk_ann is not a number"},
      {R"({"grade":"Promising","code_sha256":null,)" + family +
           R"(,"numbers":{"tail_bars":3,"bar_sharpe_ann":0.5,"sharpe_ann":1,"sharpe_shrunk_ann":0.4,)"
           R"("sharpe_interval_90":[1]}})",
       "numbers' member sharpe_interval_90 is not a pair of numbers"},
  };
  for (const auto& [answer, says] : cases) {
    const auto reply = shot_reply(shot_state(read(answer)));
    // Has to stop the test on failure, because reading error() from a reply that holds a value is
    // undefined.
    ASSERT_FALSE(reply.has_value()) << answer;
    EXPECT_EQ(reply.error().kind, "engine_error") << answer;
    // Compared whole, so the fixed opening words are checked along with the member named.
    EXPECT_EQ(reply.error().untrusted_text, std::string("the engine sent a malformed reply: ") + says) << answer;
  }
}

// Each number says what it is, and a view without numbers or without the
// family's next bar says why.
TEST(ConfirmShotReply, TheNumbersSayWhatTheyAreOrWhyThereAreNone) {
  struct Case {
    std::string answer;
    const char* about;  // numbers_about, or null
    const char* note;   // numbers_note, or null
    bool family_note;
  };
  // A real digest here, where most other graded answers send null, so the loop can check that it
  // reaches the view unchanged.
  const std::string sha = R"("code_sha256":")" + std::string(64, 'c') + R"(",)";
  // Of these four, only Promising with a closed family shows its numbers. An open family withholds
  // them, Confirmed withholds them even when the family is closed, and Not supported has none to
  // show. The family note follows the bar: it is expected where bar_sharpe_ann is null and not
  // where it is 0.75.
  const Case cases[] = {
      {R"({"grade":"Promising",)" + sha + R"("family":{"bar_sharpe_ann":null,"closed":true},"numbers":)" +
           std::string(kNumbers) + "}",
       "the 90% interval around sharpe_shrunk_ann, so sharpe_ann can lie outside it", nullptr, true},
      {R"({"grade":"Promising",)" + sha + R"("family":{"bar_sharpe_ann":0.75,"closed":false},"numbers":)" +
           std::string(kNumbers) + "}",
       nullptr, "No numbers while the confirm rows of this data have shots left", false},
      {R"({"grade":"Confirmed",)" + sha + R"("family":{"bar_sharpe_ann":null,"closed":true},"numbers":)" +
           std::string(kNumbers) + "}",
       nullptr, "sized against the Confirmed bar", true},
      {R"({"grade":"Not supported",)" + sha + R"("family":{"bar_sharpe_ann":0.75,"closed":false}})", nullptr,
       "Not supported gives no numbers", false},
  };
  for (const Case& c : cases) {
    const json::Value reply = *shot_reply(shot_state(read(c.answer)));
    const json::Value& result = *reply.find("result");
    EXPECT_EQ(result.find("code_sha256")->as_string(), std::string(64, 'c')) << c.answer;
    // The numbers and the text about them must appear together or not at all.
    EXPECT_EQ(result.find("numbers") != nullptr, c.about != nullptr) << c.answer;
    // A null expectation means the member must be absent, not merely different, so each case shows
    // either numbers_about or numbers_note and never both.
    for (const auto& [name, has] : {std::pair{"numbers_about", c.about}, std::pair{"numbers_note", c.note}}) {
      const json::Value* text = result.find(name);
      // Stops the test on a mismatch, since the text is dereferenced just below.
      ASSERT_EQ(text != nullptr, has != nullptr) << name << " " << c.answer;
      if (has) {
        EXPECT_NE(text->as_string().find(has), std::string::npos) << text->as_string();
      }
    }
    EXPECT_EQ(result.find("family_note") != nullptr, c.family_note) << c.answer;
  }
}

}  // namespace
}  // namespace qv::mcp::tools::confirm_wait
