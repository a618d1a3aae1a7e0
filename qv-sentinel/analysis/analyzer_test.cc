/*
 * Runs the analyzer over short Python sources and checks its findings, its module-wide flags and
 * the facts it holds. A test parses a source, builds an Analyzer on the tree, may add findings by
 * hand with emit, then calls run and collects the result with take_findings; flags and facts are
 * read without a run. The last tests cover a token cancelled before the run, and a large generated
 * module whose findings must be the same with one lane and with four.
 */
#include "qv-sentinel/analysis/analyzer.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/testing_facts.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::analyzer {
namespace {

using sentinel_testing::module_of;

// The findings of a run as "RULE@line:col" words.
std::string run_text(const char* src) {
  auto m = module_of(src);
  Analyzer a(*m);
  a.run();
  std::string out;
  for (const auto& f : a.take_findings())
    out += (out.empty() ? "" : " ") + f.rule + "@" + std::to_string(f.line) + ":" + std::to_string(f.col);
  return out;
}

// Each row pairs a source with the findings expected for it. Several draws in one module give a
// single finding at the first draw, and one seeding with an argument silences the module even when
// it stands after the draw.
TEST(Analyzer, UnseededRandomness) {
  struct Case { const char* src; const char* findings; };
  for (auto c : {
           Case{"x = np.random.rand(3)\n", "QN012@1:4"},
           Case{"x = np.random.rand(3)\nnp.random.seed(0)\n", ""},  // a seed anywhere
           Case{"rng = np.random.default_rng()\n", "QN012@1:6"},
           Case{"rng = np.random.default_rng(7)\n", ""},
           Case{"rng = default_rng(seed=7)\nx = np.random.rand()\n", ""},
           Case{"a = random.random()\nb = random.choice(x)\n", "QN012@1:4"},
           Case{"random.seed()\nb = random.choice(x)\n", "QN012@2:4"},  // no argument: no seed, no candidate
           Case{"np.random.seed()\n", ""},
           Case{"x = numpy.random.normal()\n", "QN012@1:4"},
           Case{"x = rnd.random.normal()\nimport numpy.random as npr\ny = npr.rand()\n", ""},  // other names
           Case{"x = random.sub.draw()\n", ""},  // two attributes under random
           Case{"x = random.Random().random()\n", "QN012@1:4"},  // the inner random.Random() is a draw
       }) {
    EXPECT_EQ(run_text(c.src), c.findings) << c.src;
  }
  // Draws on lines 30 and 12: one finding, on line 12, though the walk meets it later.
  std::string nested;
  for (int k = 1; k <= 30; ++k) {
    nested += k == 11 ? "def f():\n" : k == 12 ? "    return np.random.rand()\n" : k == 30 ? "x = np.random.rand()\n" : "\n";
  }
  EXPECT_EQ(run_text(nested.c_str()), "QN012@12:11");
}

TEST(Analyzer, ModuleWideFlags) {
  struct Case { const char* src; bool seeded; bool split; };
  // Words are matched whole: x_train and trainSet contain the word train, while retrain and
  // constraint merely contain its letters. A seed call on a name such as rng does not count as
  // seeding the module.
  for (auto c : {Case{"x = 1\n", false, false}, Case{"np.random.seed(1)\n", true, false},
                 Case{"rng.seed()\n", false, false}, Case{"a, b = train_test_split(x)\n", false, true},
                 Case{"cv = TimeSeriesSplit(5)\n", false, true}, Case{"x_train = x[:10]\n", false, true},
                 Case{"trainSet = 1\n", false, true}, Case{"retrain = 1\nconstraint = 2\n", false, false}}) {
    auto m = module_of(c.src);
    Analyzer a(*m);
    // Both flags are read without run(), so they must be ready once the constructor returns.
    EXPECT_EQ(a.seeded(), c.seeded) << c.src;
    EXPECT_EQ(a.split_seen(), c.split) << c.src;
  }
}

TEST(Analyzer, OneFindingPerRuleAndLine) {
  auto m = module_of("a = x.shift(-1) + y.shift(-2)\nb = 1\n");
  const pyast::Node& line1 = *m->list("body")[0];
  const pyast::Node& first_shift = line1.n("value").n("left");
  const pyast::Node& second_shift = line1.n("value").n("right");
  const pyast::Node& line2 = *m->list("body")[1];
  pyast::NodePtr bare = pyast::Node::with_fields(pyast::K::Pass, std::nullopt, 0);
  pyast::NodePtr bare2 = pyast::Node::with_fields(pyast::K::Pass, std::nullopt, 0);
  Analyzer a(*m);
  a.emit("QN001", first_shift, "first");
  a.emit("QN001", second_shift, "second");          // same rule and line: dropped
  a.emit("QN005", second_shift, "as hint", "hint");
  a.emit("QN005", first_shift, "as error");         // the first emission's severity stays
  a.emit("QN016", line1, "other rule");
  a.emit("QN001", line2, "next line");
  a.emit("QN002", *bare, "no position");
  a.emit("QN002", *bare2, "also line 0");             // dropped: both are line 0
  a.emit_qn017(line2);
  a.run();
  std::vector<Finding> f = a.take_findings();
  // Nine emissions less three duplicates leave six, so run() adds nothing of its own here. The
  // checks below index into f, and the ASSERT stops the test before an index could pass the end.
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].rule, "QN002");
  EXPECT_EQ(f[0].line, 0u);
  EXPECT_EQ(f[0].col, 0u);
  EXPECT_FALSE(f[0].end_line || f[0].end_col);
  EXPECT_EQ(f[1].rule, "QN016");  // line 1: the statement at column 0, then both shifts' rules at column 4
  EXPECT_EQ(f[1].ref, "vol estimated at t must be applied at t+1");
  EXPECT_EQ(f[2].rule, "QN001");
  EXPECT_EQ(f[2].message, "first");
  EXPECT_EQ(f[2].severity, "error");
  EXPECT_EQ(f[2].col, 4u);
  // x.shift(-1) is eleven characters long, so the exclusive end column is 4 + 11 = 15.
  EXPECT_EQ(f[2].end_col, 15u);
  EXPECT_FALSE(f[2].ref);
  EXPECT_EQ(f[3].rule, "QN005");
  EXPECT_EQ(f[3].severity, "hint");
  EXPECT_EQ(f[3].message, "as hint");
  EXPECT_EQ(f[4].rule, "QN001");
  EXPECT_EQ(f[4].line, 2u);
  EXPECT_EQ(f[5].rule, "QN017");
  EXPECT_EQ(f[5].severity, "hint");
  EXPECT_TRUE(f[5].ref.has_value());
  EXPECT_EQ(f[5].message.size(), 207u);
}

TEST(Analyzer, SortingByLineColumnAndCode) {
  auto m = module_of("x = 1\n");
  // One statement serves for all four emissions, so line and column tie and the rule code alone
  // decides the order.
  const pyast::Node& stmt = *m->list("body")[0];
  Analyzer a(*m);
  a.emit("QN016", stmt, "later code");
  a.emit("QN001", stmt, "earlier code");
  a.emit("QN004", stmt, "shuffled split");
  a.emit("QN014", stmt, "unpurged CV");  // drops the QN004 of its line
  a.run();
  std::vector<Finding> f = a.take_findings();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].rule, "QN001");
  EXPECT_EQ(f[1].rule, "QN014");
  EXPECT_EQ(f[2].rule, "QN016");
}

TEST(Analyzer, HoldsTheModuleFacts) {
  for (const char* src : {
           "", "x = 1\n",
           "import numpy as np\nimport pandas as pd\nfrom pandas import Series\nk = 5\nname = 'close'\n"
           "a = np.arange(10)[k:]\nb = pd.Series(a).reset_index(drop=True)\nreg = {'m': f}\n",
       }) {
    auto m = module_of(src);
    Analyzer a(*m);
    Facts expected = Facts::build(*m);
    EXPECT_EQ(sentinel_testing::plain_facts_text(a.facts(), *m), sentinel_testing::plain_facts_text(expected, *m)) << src;
    EXPECT_EQ(sentinel_testing::array_facts_text(a.facts()), sentinel_testing::array_facts_text(expected)) << src;
  }
  auto m = module_of("import numpy as np\nk = 5\n");
  Analyzer a(*m);
  EXPECT_TRUE(a.facts().np_aliases.contains("np"));
  EXPECT_TRUE(a.facts().num_consts.contains("k"));
}

}  // namespace
}  // namespace qv::analyzer

namespace qv::analyzer {
namespace {

TEST(Analyzer, ACancelledReviewStopsBeforeItsFixpointsAndScopes) {
  auto m = sentinel_testing::module_of("def lead(s):\n    return s.shift(-1)\n\ndef positions(df):\n    return lead(df)\n");
  {
    // Without a token the same module yields a future function and findings, which shows that the
    // empty results below come from the cancellation.
    Analyzer a(*m);
    a.run();
    EXPECT_TRUE(a.future_funcs().contains("lead"));
    EXPECT_FALSE(a.take_findings().empty());
  }
  sys::CancelToken token;
  // The token is cancelled before run() starts. It is declared ahead of the analyzer that gets its
  // address, so it outlives it.
  token.cancel();
  Analyzer a(*m, &token);
  a.run();
  EXPECT_TRUE(a.future_funcs().empty());
  EXPECT_TRUE(a.take_findings().empty());
}

}  // namespace
}  // namespace qv::analyzer

namespace qv::analyzer {
namespace {

// A module long enough for its definitions to be reviewed in several
// lanes: centred windows, NaN comparisons and shuffled splits in every
// block, nested functions in methods, so that every lane has findings.
std::string many_definitions() {
  std::string src = "import numpy as np\nimport pandas as pd\nx = np.random.rand(3)\n";
  for (int i = 0; i < 600; ++i) {
    const std::string n = std::to_string(i);
    src += "\n\ndef feat_" + n + "(df):\n    close = df['close']\n    fwd = close.shift(-" + std::to_string(1 + i % 3) +
           ")\n    ma = close.rolling(" + std::to_string(5 + i % 7) +
           ", center=True).mean()\n    return fwd > ma\n\n\nclass Model" + n +
           ":\n    def fit(self, X, y):\n        X_train, X_test, y_train, y_test = train_test_split(X, y)\n"
           "        return self\n\n    def weights(self, df):\n        def inner(s):\n            return s.shift(-1)\n"
           "        return inner(feat_" + n + "(df))\n";
  }
  return src;
}

// Every field of the findings of a run with at most `lanes` lanes, and
// whether a number step raised.
std::string findings_of(const pyast::Node& module, std::size_t lanes, bool& raised) {
  // The raised flag lives outside the analyzer. It is cleared first so that an earlier step cannot
  // leak in, read right after the run, and cleared again for later callers.
  num::set_raised(false);
  Analyzer a(module);
  a.set_max_lanes(lanes);
  a.run();
  raised = num::raised();
  num::set_raised(false);
  std::string out;
  for (const auto& f : a.take_findings())
    out += f.rule + " " + std::string(f.severity) + " " + std::to_string(f.line) + ":" + std::to_string(f.col) +
           "-" + std::to_string(f.end_line.value_or(0)) + ":" + std::to_string(f.end_col.value_or(0)) + " " +
           f.message + "\n";
  return out;
}

TEST(Analyzer, DefinitionsReviewedInLanesFindWhatOneThreadFinds) {
  const std::string src = many_definitions();
  auto m = module_of(src.c_str());
  // Starts as true so that the first check proves findings_of wrote it.
  bool raised = true;
  const std::string one = findings_of(*m, 1, raised);
  EXPECT_FALSE(raised);
  EXPECT_EQ(findings_of(*m, 4, raised), one);
  EXPECT_FALSE(raised);
  // Findings from the first block to the last, one per rule and line.
  EXPECT_EQ(one.rfind("QN012 hint 3:4-3:21 ", 0), 0u);
  EXPECT_NE(one.find("\nQN006 error 9:9-9:38 "), std::string::npos);
  // Block 599 is the last one: 15 + 18 * 599 = 10797.
  EXPECT_NE(one.find("\nQN004 warning 10797:43-10797:65 "), std::string::npos);
  // Searching again one character past the first hit must find nothing, so that line has a single
  // QN004.
  EXPECT_EQ(one.find("QN004 warning 10797:", one.find("QN004 warning 10797:") + 1), std::string::npos);
}

}  // namespace
}  // namespace qv::analyzer
