/*
 * Checks the view, trial count and hint of report_view against a JSON table, then the cap on
 * checks with a reply that holds nothing else.
 */
#include "quorvel-mcp/views/report_view.h"

#include <gtest/gtest.h>

#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

using testing::canonical;

TEST(ReportView, Table) {
  const auto cases = testing::load_cases("views/testdata/report_view.json");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const json::Value* run = c.find("run");
    // The count as the caller read it: the view's trials_counted.
    const json::Value& view = *c.find("view");
    // The expected count is fed in as the input, so the comparison shows that it passes through
    // unchanged, not that it fits the reply.
    const auto trials = static_cast<std::uint64_t>(view.find("trials_counted")->as_int64());
    const auto out = report_view(RunRef::of_reply(run ? *run : json::Value()), *c.find("reply"), trials);
    EXPECT_EQ(canonical(out.view), canonical(view)) << testing::case_name(c);
    EXPECT_EQ(out.trials, trials);
    EXPECT_EQ(canonical(out.next), canonical(*c.find("next"))) << testing::case_name(c);
  }
}

TEST(ReportView, CapsTheChecks) {
  // 150 rows go against the limit of 100; with no verdict, grade or search in the reply, this also
  // runs the paths for missing members.
  json::Array checks(150, json::Object{{"name", "Cohort windows"}, {"verdict", "pass"}});
  const auto out = report_view(RunRef{}, json::Object{{"report", json::Object{{"checks", std::move(checks)}}}}, 0);
  EXPECT_EQ(out.view.find("checks")->as_array().size(), 100u);
}

}  // namespace
}  // namespace qv::mcp::tools
