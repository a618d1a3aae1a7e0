/*
 * Compares run_view with a table of stored records and checks the shared length limit on engine
 * text.
 */
#include "quorvel-mcp/views/run_view.h"

#include <gtest/gtest.h>

#include <string>

#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

TEST(RunView, Table) {
  testing::expect_table("views/testdata/run_view.json", "record", "view",
                        [](const json::Value& v) { return run_view(v); });
}

TEST(RunView, AllEngineTextSharesOneCut) {
  // The joined text is over 3000 characters, so the cut falls inside the second warning and the
  // note is lost.
  const auto view = run_view(json::Object{{"warnings", json::Array{std::string(1500, 'a'), std::string(1500, 'b')}},
                                          {"note", "n"}});
  const std::string& text = view.find("untrusted_text")->as_string();
  EXPECT_LE(text.size(), 2048u);
  EXPECT_TRUE(text.ends_with("b..."));
}

}  // namespace
}  // namespace qv::mcp::tools
