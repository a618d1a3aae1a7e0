#include "qv-sentinel/analyzer/scope_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::analyzer {
namespace {

std::vector<std::string> in_order(const facts::TextSet& s) { return {s.begin(), s.end()}; }

TEST(ScopeSet, CopiesReadThroughAndNeverLeakWrites) {
  ScopeSet module{"close", "px"};
  ScopeSet fn = module;
  ScopeSet sibling = module;
  EXPECT_TRUE(fn.insert("ret"));
  EXPECT_FALSE(fn.insert("close"));  // already there below
  ScopeSet method = fn;
  method.emplace("inner");
  EXPECT_TRUE(method.contains("close") && method.contains("ret") && method.contains("inner"));
  EXPECT_FALSE(fn.contains("inner"));
  EXPECT_FALSE(module.contains("ret") || sibling.contains("ret"));
  EXPECT_EQ(module.size(), 2u);
  EXPECT_EQ(fn.size(), 3u);
  EXPECT_EQ(method.size(), 4u);
  EXPECT_EQ(method.count("px"), 1u);
  EXPECT_EQ(method.count("nope"), 0u);
  module.insert("late");  // a write on the copied side after the copy
  EXPECT_FALSE(fn.contains("late"));
}

TEST(ScopeSet, AnEmptySetReadsAsEmpty) {
  ScopeSet none;
  ScopeSet copy = none;
  EXPECT_TRUE(none.empty() && copy.empty());
  EXPECT_TRUE(copy.get().empty());
  copy.insert("x");
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(copy.empty());
}

// The whole set of a layered copy is the set that copying the parent and
// inserting the copy's names gives, in the same iteration order, so what
// iterates it sees what it saw when copies were made on the first write.
TEST(ScopeSet, TheWholeSetIsTheCopiedSetBucketForBucket) {
  std::vector<std::string> module_names, fn_names;
  for (int i = 0; i < 300; ++i) module_names.push_back("data_" + std::to_string(i));
  for (int i = 0; i < 40; ++i) fn_names.push_back("local_" + std::to_string(i * 7));
  ScopeSet module;
  facts::TextSet expected;
  for (const auto& n : module_names) {
    module.insert(n);
    expected.insert(n);
  }
  ScopeSet fn = module;
  facts::TextSet expected_fn = expected;
  for (const auto& n : fn_names) {
    fn.insert(n);
    expected_fn.insert(n);
  }
  ScopeSet method = fn;
  facts::TextSet expected_method = expected_fn;
  method.insert("self_attr");
  expected_method.insert("self_attr");
  EXPECT_EQ(in_order(method.get()), in_order(expected_method));
  EXPECT_EQ(in_order(fn.get()), in_order(expected_fn));
  EXPECT_EQ(in_order(module.get()), in_order(expected));
}

TEST(ScopeSet, EraseTakesTheNameFromThisCopyOnly) {
  ScopeSet module{"sig", "fwd"};
  ScopeSet fn = module;
  fn.insert("x");
  fn.erase("sig");
  fn.erase("absent");
  EXPECT_FALSE(fn.contains("sig"));
  EXPECT_TRUE(fn.contains("fwd") && fn.contains("x"));
  EXPECT_EQ(fn.size(), 2u);
  EXPECT_TRUE(module.contains("sig"));
  fn.insert("sig");
  EXPECT_TRUE(fn.contains("sig"));
}

// Copies of copies, each written once, as deeply nested scopes make them:
// past the layer bound the contents are copied, and every level still
// holds exactly its own names and those above it.
TEST(ScopeSet, DeepChainsOfCopiesKeepEveryLevelsNames) {
  std::vector<ScopeSet> levels(1);
  levels[0].insert("level_0");
  for (int i = 1; i < 60; ++i) {
    levels.push_back(levels.back());
    levels.back().insert("level_" + std::to_string(i));
  }
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(levels[i].size(), static_cast<std::size_t>(i + 1));
    EXPECT_TRUE(levels[i].contains("level_0"));
    EXPECT_TRUE(levels[i].contains("level_" + std::to_string(i)));
    EXPECT_FALSE(levels[i].contains("level_" + std::to_string(i + 1)));
  }
}

}  // namespace
}  // namespace qv::analyzer
