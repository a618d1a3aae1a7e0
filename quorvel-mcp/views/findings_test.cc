/*
 * Checks the findings view against a JSON table and pins its two limits, on entries and on message
 * length.
 */
#include "quorvel-mcp/views/findings.h"

#include <gtest/gtest.h>

#include <string>

#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

TEST(FindingsView, Table) {
  testing::expect_table("views/testdata/findings.json", "findings", "view",
                        [](const json::Value& v) { return json::Value(findings(v.as_array())); });
}

TEST(FindingsView, CapsTheListAndEachMessage) {
  json::Array many;
  for (int i = 0; i < 250; ++i) {
    many.emplace_back(json::Object{{"rule", "QN001"}, {"line", i}, {"message", std::string(3000, 'x')}});
  }
  const auto view = findings(many);
  ASSERT_EQ(view.size(), 100u);
  // The lines run from 0, so 99 in the last entry shows that the cut fell on the tail of the list.
  EXPECT_EQ(view.back().find("line")->as_int64(), 99);
  const std::string& text = view.front().find("untrusted_text")->as_string();
  EXPECT_LE(text.size(), 2048u);
  // The 3000-character message must be visibly cut, with the dots counted inside the 2048 limit.
  EXPECT_TRUE(text.ends_with("..."));
}

}  // namespace
}  // namespace qv::mcp::tools
