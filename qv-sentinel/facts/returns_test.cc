/*
 * Runs both predicates over batches of one-line expressions and compares each batch with a string
 * of 0 and 1 digits, one digit per source line in order.
 */
#include "qv-sentinel/facts/returns.h"

#include <gtest/gtest.h>

#include "qv-sentinel/parse_fixture.h"

namespace qv::facts {
namespace {

std::string verdicts(const char* src, bool (*test)(const pyast::Node&)) {
  auto m = sentinel_testing::module_of(src);
  std::string out;
  for (const auto& s : m->list("body")) out += test(s->n("value")) ? '1' : '0';
  return out;
}

TEST(Returns, Evidence) {
  EXPECT_EQ(verdicts("df['Returns']\ndaily_ret\nreturns_df\nthe_pnl\ndailyReturns\nstrategy.pnl\n'ret'\nf(x, rets)\n"
                     "RET\n",
                     returns_evidence),
            "111111111");
  // Only return_ hits. The words retention, returned and prets merely contain or extend a listed
  // word, and b'ret' is bytes, not text.
  EXPECT_EQ(verdicts("retention\nreturned\n1 + 2\nb'ret'\nf(x)\nreturn_\nprets\n", returns_evidence), "0000010");
}

TEST(Returns, Annualisers) {
  EXPECT_EQ(verdicts("np.sqrt(252) * sharpe\nsharpe * 252 ** 0.5\nnp.sqrt(252.0)\nnp.sqrt(252, out=x)\nmath.sqrt(12)\n"
                     "sqrt(365.0)\n52 ** 0.5\nf(g(np.sqrt(52)))\n",
                     has_annualizer),
            "11111111");
  // sqrt needs exactly one positional argument, so both (252, 1) and (x=252) fail.
  EXPECT_EQ(verdicts("np.sqrt(252, 1)\nnp.sqrt(N)\nnp.sqrt(n)\nnp.sqrt(250)\n252 ** (1/2)\nn ** 0.5\n0.5 ** 252\n"
                     "np.sqrt(True)\nnp.sqrt(-252)\nnp.sqrt(x=252)\n252 ** 0.25\nnp.cbrt(252)\n",
                     has_annualizer),
            "000000000000");
}

}  // namespace
}  // namespace qv::facts
