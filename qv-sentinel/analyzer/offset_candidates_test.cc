/*
 * Runs OffsetCandidates over list and tuple displays and compares label, offset, base and index of
 * each candidate as one text. The elements share a small prelude of assignments that gives x and r
 * known head offsets.
 */
#include "qv-sentinel/analyzer/offset_candidates.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/testing_facts.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::facts_probe;
using sentinel_testing::node_dump;
using sentinel_testing::offset_repr;

// The candidates of the last statement's list as "label (offset, base) @index".
std::string candidates(const std::string& elements) {
  // x is cut at 5 and keeps its index, r is a raw array cut at 2. The elements come last because
  // p.last() supplies the list.
  auto p = facts_probe("import pandas as pd\nx = df['close'][5:]\nr = df.values[2:]\n" + elements);
  const auto& elts = p.last().list("elts");
  OffsetCandidates it(p.facts, elts);
  std::string out;
  while (auto c = it.next()) {
    // Finds the index by node address; the loop ends because the candidate points at one of these
    // same elements.
    std::size_t index = 0;
    while (elts[index].get() != c->element) ++index;
    out += (out.empty() ? "" : "; ") + std::string(c->label) + " " + offset_repr(c->offset) + " @" + std::to_string(index);
  }
  return out;
}

// Offsets count from the nearest named base: x[3:] gives (3, 'x'), not 8 rows into df. Elements
// passed over still count towards the index, as y does before the candidate at 1.
TEST(OffsetCandidates, ErasedAndStrippedElementsInOrder) {
  struct Case { const char* elements; const char* want; };
  for (auto c : {
           Case{"[]", ""},
           Case{"[x.reset_index(drop=True)]", "erased (5, 'df') @0"},
           Case{"[y, x.reset_index(drop=True), z]", "erased (5, 'df') @1"},
           Case{"[r, df['close']]", "stripped (2, 'df') @0"},  // r is a raw array cut at 2
           Case{"[df.values[4:], x.values, q.values]", "stripped (4, 'df') @0; stripped (5, 'df') @1"},
           Case{"(pd.Series(r), r)", "erased (2, 'df') @0; stripped (2, 'df') @1"},  // a tuple as well
           Case{"[x, df['close'][3:]]", ""},  // head offsets, but the index is kept
           Case{"[x.reset_index(drop=False), x.reset_index()]", ""},
           Case{"[pd.Series(x[3:].values), x.reset_index(drop=True)]", "erased (3, 'x') @0; erased (5, 'df') @1"},
       }) {
    EXPECT_EQ(candidates(c.elements), c.want) << c.elements;
  }
}

}  // namespace
}  // namespace qv::analyzer
