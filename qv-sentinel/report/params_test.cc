/*
 * Feeds one-line sources through the parser and checks param_literal by a printed form of its
 * result.
 */
#include "qv-sentinel/report/params.h"

#include <gtest/gtest.h>

#include "qv-sentinel/parse_fixture.h"

namespace qv::report {
namespace {

// The prefix names the stored alternative, so an int 4 cannot pass for a float 4; a dash means
// that no value came back.
std::string literal_text(const char* src, bool allow_text) {
  auto m = sentinel_testing::module_of(src);
  auto v = param_literal(sentinel_testing::first_value(*m), allow_text);
  if (!v) return "-";
  if (auto* i = std::get_if<num::BigInt>(&v->v)) return "int " + i->decimal();
  if (auto* d = std::get_if<double>(&v->v)) return "float " + std::to_string(*d);
  return "str " + std::get<std::string>(v->v);
}

// One sign is taken off a number, so --3 gives nothing, and -0.0 must keep its sign. The text
// column matters for 'abc' alone: True, None and b'x' give nothing even with it set.
TEST(ParamLiteral, Table) {
  struct Case { const char* src; bool text; const char* want; };
  for (auto c : {Case{"-3", false, "int -3"}, Case{"+4", false, "int 4"}, Case{"-2.5", false, "float -2.500000"},
                 Case{"-0.0", false, "float -0.000000"}, Case{"7", false, "int 7"}, Case{"True", true, "-"},
                 Case{"-True", true, "-"}, Case{"None", true, "-"}, Case{"'abc'", true, "str abc"},
                 Case{"'abc'", false, "-"}, Case{"-'abc'", true, "-"}, Case{"b'x'", true, "-"}, Case{"1j", true, "-"},
                 Case{"--3", false, "-"}, Case{"~3", false, "-"}, Case{"x", true, "-"}}) {
    EXPECT_EQ(literal_text(c.src, c.text), c.want) << c.src;
  }
}

}  // namespace
}  // namespace qv::report
