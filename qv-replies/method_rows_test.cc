/*
 * Checks the method table against its lookup and against the routes the tool server takes. One
 * test walks the rows and looks each name up again; the other filters the rows by route and
 * compares the names with lists written out here, so a row that is added, dropped or rerouted
 * needs a change here too.
 */
#include "qv-replies/method_rows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qv::replies {
namespace {

std::set<std::string> names_routed(bool (*taken)(Route)) {
  std::set<std::string> out;
  for (const MethodRow& row : kMethodRows)
    if (taken(row.route)) out.emplace(row.name);
  return out;
}

TEST(MethodRows, EachMethodOnceWithCallerFirst) {
  std::set<std::string_view> seen;
  for (const MethodRow& row : kMethodRows) {
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    // Stops the test here, since front() on an empty list is undefined.
    ASSERT_FALSE(row.trust.empty()) << row.name;
    EXPECT_EQ(row.trust.front(), "caller") << row.name;
    // Compares addresses: the lookup must return the table's own row, not an equal copy.
    EXPECT_EQ(method_row(row.name), &row);
  }
  EXPECT_EQ(seen.size(), 31u);
  // The match is exact: a prefix, another case or a trailing space finds nothing.
  for (const char* unknown : {"", "backtest", "backtest.run2", "Engine.ping", "engine.ping "})
    EXPECT_EQ(method_row(unknown), nullptr) << unknown;
}

// The tool server sends its engine child the 16 methods the tools use, five
// of them as runs; the rest only the desktop app calls.
TEST(MethodRows, TheRoutesOfTheToolServer) {
  const std::set<std::string> child = {"data.load",      "idea.list",       "card.render",     "confirm.run",
                                       "verdict.get",    "project.open",    "backtest.run",    "journal.list",
                                       "sentinel.scan",  "idea.register",   "confirm.start",   "confirm.result",
                                       "engine.version", "validate.report", "export.generate", "journal.summary"};
  const std::set<std::string> runs = {"backtest.run", "confirm.run", "confirm.start", "validate.report",
                                      "export.generate"};
  EXPECT_EQ(names_routed([](Route r) { return r != Route::app; }), child);
  EXPECT_EQ(names_routed([](Route r) { return r == Route::run; }), runs);
}

}  // namespace
}  // namespace qv::replies
