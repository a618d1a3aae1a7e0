/*
 * Drives the read entry point with a Lab that has no project and no engine behind it. This splits
 * the resources in two: the fixed texts and kept reports must still answer, and the others must
 * fail with the right code and data. Each test gets its own Lab and temporary folder, so a report
 * kept in one test does not reach another.
 */
#include "quorvel-mcp/resources/read.h"

#include <gtest/gtest.h>

#include "qv-card-page/card_page.h"
#include "qv-json/reader.h"
#include "quorvel-mcp/gateway/lab.h"
#include "testing/cc/temp_dir.h"

namespace qv::mcp::resources {
namespace {

// Reads without a project and without an engine: what needs neither answers,
// the rest fails the way the agent then sees it.
class ReadTest : public ::testing::Test {
 protected:
  ReadTest() : lab_(dir_ / "no-engine", SessionFolders{}) {}
  std::expected<json::Value, ResourceError> get(std::string_view uri) { return read(uri, lab_, Call{}); }

  // Must stay above lab_: members are built in the order of declaration, and lab_ takes its path
  // from this folder. It is also removed after lab_ is gone.
  testing::TempDir dir_;
  Lab lab_;
};

TEST_F(ReadTest, ThePlaybookWithTheConfirmNote) {
  auto item = get("lab://playbook");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->find("uri")->as_string(), "lab://playbook");
  EXPECT_EQ(item->find("mimeType")->as_string(), "text/markdown");
  const std::string& text = item->find("text")->as_string();
  EXPECT_TRUE(text.starts_with("# Quorvel playbook\n\nQuorvel checks strategies; you write them."));
  // Checks the join made by playbook(): one space after the sentence, the whole note, then the
  // newline.
  EXPECT_NE(text.find("Report the grade, the numbers and the seal exactly as Quorvel gives them. Confirm can take up "
                      "to 30 minutes. If a Confirm call fails, times out or says running, call lab_confirm_result "
                      "with the idea until the grade comes.\n"),
            std::string::npos);
  EXPECT_NE(text.find("https://pelvane.com/glossary/deflated-sharpe-ratio"), std::string::npos);
  // Single braces here show that the doubled ones in the template went through formatting.
  EXPECT_NE(text.find("`lab://runs/{id}/report`"), std::string::npos);
  EXPECT_NE(text.find("\n- carry: long high yield or funding, short low (needs a yield, funding or curve column)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("{0}"), std::string::npos);
}

TEST_F(ReadTest, TheCardPageAsKept) {
  auto item = get("ui://quorvel/result-card");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->find("mimeType")->as_string(), "text/html;profile=mcp-app");
  EXPECT_EQ(item->find("text")->as_string(), qv::card::page_template());
  // The template still has null in the data's place. The words before it are the ones card_data
  // searches for in a rendered page.
  EXPECT_NE(item->find("text")->as_string().find("const DATA = /*QN_CARD_DATA*/null;"), std::string::npos);
}

TEST_F(ReadTest, UnknownAddresses) {
  // These are near misses: a trailing slash, page 0, an unknown name, a run id that is too short,
  // one in upper case, and a newline where a digit belongs.
  for (std::string_view uri : {"lab://ideas/", "lab://journal?page=0", "lab://nope", "lab://runs/x/card",
                               "lab://runs/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/report", "lab://journal?page=\n"}) {
    auto item = get(uri);
    ASSERT_FALSE(item) << uri;
    EXPECT_EQ(item.error().code, -32002);
    EXPECT_EQ(item.error().message, "no such Quorvel resource");
  }
  // The pointer from find leads into the temporary result, which lives only to the end of this
  // expression, so the comparison has to happen here.
  EXPECT_EQ(*get("lab://journal?page=\n").error().data.find("uri"), json::Value("lab://journal?page=\\u{000a}"));
}

TEST_F(ReadTest, WithoutAProjectTheToolErrorIsTheData) {
  // The ids have the right form, so these addresses are served ones and the failure comes later,
  // at the project lookup. That is why the code is -32603 and not -32002.
  for (std::string_view uri : {"lab://ideas", "lab://journal", "lab://journal?page=2", "lab://report/latest",
                               "lab://runs/ffffffffffffffffffffffffffffffff/report",
                               "lab://runs/ffffffffffffffffffffffffffffffff/card"}) {
    auto item = get(uri);
    ASSERT_FALSE(item) << uri;
    EXPECT_EQ(item.error().code, -32603) << uri;
    EXPECT_EQ(item.error().message, "No project is open.");
    EXPECT_EQ(item.error().data.find("error")->find("kind")->as_string(), "no_project");
    EXPECT_FALSE(item.error().data.find("ok")->as_bool());
  }
}

TEST_F(ReadTest, AKeptReportNeedsNoProject) {
  const std::string id(32, 'f');
  {
    // The block ends the lock before the read below looks into the same store.
    std::lock_guard lock(lab_.kept_reports().mu);
    lab_.kept_reports().by_run[id] = json::Object{{"run_id", id}, {"checks", json::Array{}}};
  }
  auto item = get("lab://runs/" + id + "/report");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->find("mimeType")->as_string(), "application/json");
  // The members come out in name order, although the object above lists run_id first.
  EXPECT_EQ(item->find("text")->as_string(), R"({"checks":[],"run_id":")" + id + R"("})");
}

TEST_F(ReadTest, LessonsNeedNoEngine) {
  auto item = get("lab://lessons");
  ASSERT_TRUE(item);
  auto view = json::read(item->find("text")->as_string());
  ASSERT_TRUE(view);
  // Counts the checks that have a lesson page, so giving another check a lesson, or taking one
  // away, changes this number.
  EXPECT_EQ(view->find("checks")->as_object().size(), 11u);
}

}  // namespace
}  // namespace qv::mcp::resources
