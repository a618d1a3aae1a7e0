/*
 * Checks that copies share storage until a write separates them, and that a nested scope's changes
 * stay out of its parent. Sharing is observed by comparing the addresses of the contents.
 */
#include "qv-sentinel/analyzer/cow.h"

#include <gtest/gtest.h>

#include "qv-sentinel/analyzer/taint.h"

namespace qv::analyzer {
namespace {

TEST(Cow, CopiesShareUntilOneWrites) {
  Cow<facts::TextSet> a{"x"};
  Cow<facts::TextSet> b = a;
  EXPECT_EQ(&a.get(), &b.get());
  // The write gives b its own set and leaves a as sole owner of the old one.
  b.insert("y");
  EXPECT_NE(&a.get(), &b.get());
  EXPECT_FALSE(a.contains("y"));
  EXPECT_TRUE(b.contains("x") && b.contains("y"));
  a.insert("z");  // the only owner now: no copy
  const facts::TextSet* before = &a.get();
  a.insert("w");
  EXPECT_EQ(&a.get(), before);
  EXPECT_EQ(a.size(), 3u);
}

TEST(Cow, AnEmptyFieldReadsAsEmpty) {
  Cow<facts::TextMap<std::string>> m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find("k"), static_cast<const Cow<facts::TextMap<std::string>>&>(m).end());
  m["k"] = "v";
  EXPECT_EQ(m.find("k")->second, "v");
}

TEST(Cow, ANestedScopesTaintNeverReachesItsParent) {
  Taint parent;
  parent.future.insert("sig");
  parent.instances.insert_or_assign(std::string("m"), std::string("Model"));
  Taint child = parent.clone();
  child.future.insert("inner");
  // find on a non-const Cow detaches the map first, so assigning through the iterator cannot alter
  // a map shared with the parent.
  child.instances.find("m")->second = "Other";
  child.registries["reg"].opaque = true;
  EXPECT_FALSE(parent.future.contains("inner"));
  EXPECT_EQ(parent.instances.find("m")->second, "Model");
  EXPECT_TRUE(parent.registries.empty());
  EXPECT_TRUE(child.future.contains("sig"));
}

}  // namespace
}  // namespace qv::analyzer
