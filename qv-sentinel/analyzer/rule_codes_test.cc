/*
 * Checks severities and the presence of references over a table of codes, then the whole
 * referenced range and two exact texts.
 */
#include "qv-sentinel/analyzer/rule_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::analyzer {
namespace {

TEST(RuleCodes, SeveritiesAndReferences) {
  struct Case { const char* code; const char* severity; bool ref; };
  // The last rows are near misses: an empty code, one too short, one too long, one in lower case
  // and one with a trailing space. All must fall through to a warning without a reference, which
  // rules out prefix or case-blind matching.
  for (auto c : {Case{"QN001", "error", false}, Case{"QN005", "error", false}, Case{"QN006", "error", false},
                 Case{"QN019", "error", true}, Case{"QN023", "error", true}, Case{"QN002", "warning", false},
                 Case{"QN007", "hint", false}, Case{"QN013", "hint", false}, Case{"QN014", "warning", true},
                 Case{"QN015", "hint", true}, Case{"QN017", "hint", true}, Case{"QN018", "hint", true},
                 Case{"QN022", "warning", true}, Case{"QN009", "warning", false}, Case{"QN099", "warning", false},
                 Case{"", "warning", false}, Case{"QN01", "warning", false}, Case{"QN0123", "warning", false},
                 Case{"qn001", "warning", false}, Case{"QN013 ", "warning", false}}) {
    EXPECT_EQ(severity(c.code), c.severity) << c.code;
    EXPECT_EQ(rule_ref(c.code).has_value(), c.ref) << c.code;
  }
  // Both ends have two digits, so the prefix QN0 gives QN014 to QN023 without padding.
  for (int k = 14; k <= 23; ++k) {
    auto ref = rule_ref("QN0" + std::to_string(k));
    ASSERT_TRUE(ref) << k;
    EXPECT_LE(ref->size(), 90u);
  }
  EXPECT_EQ(rule_ref("QN021"), "as-of joins must look backward: direction='backward' is the only point-in-time-safe choice");
  EXPECT_EQ(rule_ref("QN023"), "index erasure: positional alignment of offset slices is an implicit time shift");
}

}  // namespace
}  // namespace qv::analyzer
