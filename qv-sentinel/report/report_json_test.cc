/*
 * Compares the written JSON text as a whole, so member order, escaping and absent keys are all
 * checked at once.
 */
#include "qv-sentinel/report/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv-json/writer.h"

namespace qv::report {
namespace {

TEST(ReportJson, FindingMembersInTheirOrder) {
  analyzer::Finding f;
  f.rule = "QN012";
  f.severity = "hint";
  f.message = "a \"quoted\" \u2014 text";
  f.line = 3;
  f.col = 4;
  EXPECT_EQ(json::write(finding_json(f)),
            "{\"rule\":\"QN012\",\"severity\":\"hint\",\"message\":\"a \\\"quoted\\\" \u2014 text\",\"line\":3,\"col\":4}");
  // The same finding again with its optional members set; they must follow the required ones.
  f.end_line = 3;
  f.end_col = 21;
  f.ref = "reversed rolling = future window";
  EXPECT_EQ(json::write(finding_json(f)),
            "{\"rule\":\"QN012\",\"severity\":\"hint\",\"message\":\"a \\\"quoted\\\" \u2014 text\",\"line\":3,\"col\":4,"
            "\"endLine\":3,\"endCol\":21,\"ref\":\"reversed rolling = future window\"}");
}

TEST(ReportJson, ParamsAndOptionalMembers) {
  Report r;
  r.params.insert("n", ParamValue{num::BigInt(-5)});
  // Thirty digits do not fit in 64 bits, so this value must come out in quotes.
  r.params.insert("huge", ParamValue{*num::BigInt::parse("123456789012345678901234567890", 10)});
  r.params.insert("f", ParamValue{2.5});
  r.params.insert("inf", ParamValue{std::numeric_limits<double>::infinity()});
  // The three bytes are not valid UTF-8 together or singly, so each becomes its own U+FFFD and the
  // expected text holds three.
  r.params.insert("s", ParamValue{std::string("t\xED\xA0\x80t")});  // a lone surrogate
  // Replaces -5 by a double: the output must show 7.0, still in first place.
  r.params.insert("n", ParamValue{7.0});
  r.structure_hash = "ab";
  EXPECT_EQ(json::write(report_json(r)),
            "{\"findings\":[],\"params\":{\"n\":7.0,\"huge\":\"123456789012345678901234567890\",\"f\":2.5,\"inf\":null,"
            "\"s\":\"t\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDt\"},\"structureHash\":\"ab\",\"suppressed_errors\":0}");
  r.params = {};
  // syntax_at stays unset, so syntaxErrorAt must be missing although syntaxError is true.
  r.syntax_error = r.hash_unstable = true;
  r.analysis_skipped = SkipReason::Recursion;
  // Two default findings are enough, because only their number is written.
  r.suppressed.resize(2);
  EXPECT_EQ(json::write(report_json(r)),
            "{\"findings\":[],\"params\":{},\"structureHash\":\"ab\",\"syntaxError\":true,\"hashUnstable\":true,"
            "\"analysisSkipped\":\"recursion\",\"suppressed_errors\":2}");
}

}  // namespace
}  // namespace qv::report
