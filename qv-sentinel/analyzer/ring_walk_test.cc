#include "qv-sentinel/analyzer/ring_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::module_of;

std::vector<const pyast::Node*> ast_walk(const pyast::Node& start) {
  std::vector<const pyast::Node*> out;
  pyast::Walk w = start.walk();
  while (const pyast::Node* n = w.next()) out.push_back(n);
  return out;
}

TEST(RingWalks, SameOrderAsAstWalkAcrossGrowth) {
  // Wide enough to grow the ring several times, with the head wrapped round.
  std::string wide = "f(";
  for (int i = 0; i < 500; ++i) wide += "a" + std::to_string(i) + ".b[c], ";
  wide += ")\nclass C:\n    def g(self, x=1):\n        return [y for y in x if y]\n";
  auto m = module_of(wide);
  RingWalks walks;
  for (int round = 0; round < 2; ++round) {  // the second round reuses the grown ring
    std::vector<const pyast::Node*> seen;
    walks.each(*m, [&](const pyast::Node& n) { seen.push_back(&n); });
    EXPECT_EQ(seen, ast_walk(*m));
  }
}

TEST(RingWalks, NestedWalksAndEarlyStop) {
  auto m = module_of("x = a + b * c\ny = d\n");
  RingWalks walks;
  std::vector<std::size_t> inner_sizes;
  walks.each(*m, [&](const pyast::Node& n) {
    if (n.kind != pyast::K::BinOp) return;
    std::size_t k = 0;
    walks.each(n, [&](const pyast::Node&) { ++k; });
    inner_sizes.push_back(k);
  });
  EXPECT_EQ(inner_sizes, (std::vector<std::size_t>{5, 3}));  // a + b*c, then b*c
  const pyast::Node* first = walks.find(*m, [](const pyast::Node& n) { return n.name_id().has_value(); });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name_id(), "x");  // targets come before the value's operands
  EXPECT_EQ(walks.find(*m, [](const pyast::Node& n) { return n.kind == pyast::K::Call; }), nullptr);
}

}  // namespace
}  // namespace qv::analyzer
