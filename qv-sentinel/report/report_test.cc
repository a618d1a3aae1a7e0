/*
 * Runs analyze on whole source texts and checks what comes back: a report, a report that only
 * states a syntax error or a skipped analysis, or an error text. The helpers at the top reduce a
 * result to something short to compare. Many tests come in pairs, one input at a limit and one
 * just past it, so moving a limit means changing both. Some inputs are also sent straight to the
 * lexer, the parser or py_depth, to prove that they really sit where the test needs them.
 */
#include "qv-sentinel/report/report.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-sentinel/pysrc/lexer.h"
#include "qv-sentinel/pysrc/parser.h"
#include "qv-sentinel/report/depth.h"
#include "qv-sentinel/report/newlines.h"
#include "qv-sentinel/parse_fixture.h"

namespace qv::report {
namespace {

// Expected for an empty text and for one name assigned a number. Any change to what goes into the
// structure hash breaks these tests.
constexpr const char* kEmptyHash = "ad2e13b69c4fc1fda46413f740f426fc1793cfc6d6da8d226ba619f1aef48be7";
constexpr const char* kAssignNumberHash = "eac6e67e73e56462a1c781a02a03e2f464bd609e78a7c9c4bb6aac044c7b5f63";

// Records a failure and goes on with an empty report, so that the caller never reads a result that
// is not there.
Report reviewed(const std::string& text) {
  auto r = analyze(text);
  if (!r) ADD_FAILURE() << "no report: " << r.error().message();
  return r ? std::move(*r) : Report{};
}

// Gives "report" for every report, including one that holds a syntax error or a skipped analysis.
std::string error_of(const std::string& text) {
  auto r = analyze(text);
  return r ? "report" : r.error().message();
}

// With a syntax error nothing else may be filled in, so a caller cannot mistake part of a result
// for a full one. syntax_at is not looked at.
bool is_syntax_error_report(const Report& r) {
  return r.syntax_error && r.findings.empty() && r.suppressed.empty() && r.params.empty() &&
         r.structure_hash.empty() && !r.hash_unstable && !r.analysis_skipped;
}

// Joins the parameters in stored order, so the comparison covers order as well as values. Floats
// come out with six decimals: 2.5 reads 2.500000.
std::string param_text(const Report& r) {
  std::string out;
  for (const auto& [name, v] : r.params.entries()) {
    out += out.empty() ? "" : " ";
    out += name + "=";
    if (auto* i = std::get_if<num::BigInt>(&v.v)) out += i->decimal();
    else if (auto* d = std::get_if<double>(&v.v)) out += "float " + std::to_string(*d);
    else out += "'" + std::get<std::string>(v.v) + "'";
  }
  return out;
}

TEST(Analyze, EmptyAndLiteralModules) {
  Report empty = reviewed("");
  EXPECT_TRUE(empty.findings.empty());
  EXPECT_TRUE(empty.params.empty());
  EXPECT_EQ(empty.structure_hash, kEmptyHash);
  EXPECT_FALSE(empty.syntax_error || empty.hash_unstable || empty.analysis_skipped);
  // Numbers are masked in the hash: the three share one structure.
  for (auto [src, params] : {std::pair{"x = -5\n", "x=-5"}, {"x = 7\n", "x=7"}, {"x = 2.5\n", "x=float 2.500000"}}) {
    Report r = reviewed(src);
    EXPECT_EQ(r.structure_hash, kAssignNumberHash) << src;
    EXPECT_EQ(param_text(r), params) << src;
  }
}

TEST(Analyze, TextsPythonMustNotSeeAreSyntaxErrors) {
  // The explicit lengths 7 and 4 keep the NUL byte in the string; without them the text would end
  // before it. The other cases are a byte order mark, an open bracket, and a tab followed by eight
  // spaces as the indent of one block.
  for (const std::string& src : {std::string("\xEF\xBB\xBFx = 1\n"), std::string("x = 1\0\n", 7), std::string("# \0\n", 4),
                                 std::string("x = (1\n"), std::string("if x:\n\tpass\n        pass\n")}) {
    EXPECT_TRUE(is_syntax_error_report(reviewed(src))) << src;
  }
}

TEST(Analyze, LimitsOfCPythonsTokenizer) {
  auto nested = [](int n) { return "x = " + std::string(n, '(') + "1" + std::string(n, ')') + "\n"; };
  // Builds n nested if blocks, each one space deeper than the last, with pass at depth n. 99
  // levels parse and 100 do not.
  auto blocks = [](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += std::string(k, ' ') + "if x:\n";
    return s + std::string(n, ' ') + "pass\n";
  };
  EXPECT_FALSE(reviewed(nested(200)).syntax_error);
  EXPECT_TRUE(is_syntax_error_report(reviewed(nested(201))));
  EXPECT_FALSE(reviewed("x = " + std::string(200, '[') + std::string(200, ']') + "\n").syntax_error);
  EXPECT_TRUE(reviewed("x = " + std::string(201, '[') + std::string(201, ']') + "\n").syntax_error);
  EXPECT_FALSE(reviewed(blocks(99)).syntax_error);
  EXPECT_TRUE(reviewed(blocks(100)).syntax_error);
  EXPECT_FALSE(reviewed("x = " + std::string(4300, '9') + "\n").syntax_error);
  EXPECT_TRUE(reviewed("x = " + std::string(4301, '9') + "\n").syntax_error);
  // The limit of 4300 digits holds for decimal literals only, so 5000 hex digits pass.
  EXPECT_FALSE(reviewed("x = 0x" + std::string(5000, 'f') + "\n").syntax_error);
  EXPECT_FALSE(reviewed("if x:\n\tif y:\n\t\tpass\n").syntax_error);  // tabs throughout are fine
}

TEST(Analyze, SizeAndTokenCaps) {
  // Six bytes of code, the comment and one line end make exactly kMaxBytes. The comment must leave
  // no trace in the hash.
  std::string at_cap = "x = 1\n" + std::string(kMaxBytes - 7, '#') + "\n";
  ASSERT_EQ(at_cap.size(), kMaxBytes);
  EXPECT_EQ(reviewed(at_cap).structure_hash, kAssignNumberHash);
  // The count 0+ shows that the size is checked before any token is counted.
  EXPECT_EQ(error_of(at_cap + "#"),
            "source too large to analyse (2097153 bytes, 0+ tokens; limits 2097152 bytes, 500000 tokens)");

  // "a," is two tokens; the line end and the end of input count too.
  std::string pairs;
  for (int k = 0; k < 249998; ++k) pairs += "a,";
  // 249998 pairs make 499996 tokens; a, the comma, the line end and the end marker bring it to
  // 500000. The extra name in one_more makes 500001.
  std::string max_tokens = pairs + "a,\n";
  std::string one_more = pairs + "a,a\n";
  ASSERT_EQ(pysrc::lex(max_tokens).tokens.size(), kMaxTokens);
  ASSERT_EQ(pysrc::lex(one_more).tokens.size(), kMaxTokens + 1);
  EXPECT_FALSE(reviewed(max_tokens).syntax_error);
  EXPECT_EQ(error_of(one_more), "source too large to analyse (" + std::to_string(one_more.size()) +
                                    " bytes, 500001+ tokens; limits 2097152 bytes, 500000 tokens)");
}

TEST(Analyze, LineEndsDoNotChangeTheReview) {
  std::string lf = "import numpy as np\n\nx = np.random.rand(3)\nwindow = 5\n";
  std::string crlf, cr;
  // Writes the same text with \r\n and with \r alone as line ends.
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  Report a = reviewed(lf), b = reviewed(crlf), c = reviewed(cr);
  ASSERT_EQ(a.findings.size(), 1u);
  EXPECT_EQ(a.findings[0].line, 3u);
  EXPECT_EQ(a.findings, b.findings);
  EXPECT_EQ(a.findings, c.findings);
  EXPECT_EQ(a.structure_hash, b.structure_hash);
  EXPECT_EQ(a.structure_hash, c.structure_hash);
}

TEST(Analyze, NormalizeNewlines) {
  // A \r directly before \n forms one break with it, so a\r\r\nb has two breaks. In \n\r the order
  // is reversed and both count.
  for (auto [in, out] : {std::pair{"", ""}, {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"},
                         {"\n\r", "\n\n"}, {"a\r", "a\n"}, {"no breaks", "no breaks"}}) {
    EXPECT_EQ(normalize_newlines(in), out) << in;
  }
}

TEST(Analyze, DepthVerdicts) {
  // Module, Assign, then one level per unary minus (each with its op) and the constant.
  std::string minus = "window = 5\nx = " + std::string(495, '-') + "1\n";
  auto m = sentinel_testing::module_of(minus);
  // 495 signs plus the module, the assignment and the constant make 498, the first depth that is
  // skipped; 494 signs below give a full analysis.
  ASSERT_EQ(py_depth(*m).structural, 498u);
  Report skipped = reviewed(minus);
  EXPECT_EQ(skipped.analysis_skipped, SkipReason::Recursion);
  EXPECT_TRUE(skipped.findings.empty());
  EXPECT_TRUE(skipped.structure_hash.empty());
  // A skipped analysis still returns the parameters, while findings and hash stay empty.
  EXPECT_EQ(param_text(skipped), "window=5");
  EXPECT_FALSE(reviewed("x = " + std::string(494, '-') + "1\n").analysis_skipped);

  // A power of a power of ... raises the chain measure past its limit.
  std::string powers = "x = 2";
  for (int k = 0; k < 3000; ++k) powers += " ** 2";
  powers += "\n";
  Depth d = py_depth(*sentinel_testing::module_of(powers));
  // Checked first so that the error below is known to come from the chain measure. The expected
  // text takes its number from d, so it need not be worked out here.
  ASSERT_GE(d.chain, 5967u);
  EXPECT_EQ(error_of(powers), "source too deeply nested to analyse (nesting depth " + std::to_string(d.chain) + ")");

  // CPython's parser runs out of levels past 745 nested lambda defaults.
  auto lambdas = [](int n) {
    // Each lambda is the default value of the one before it, which nests them without any
    // brackets.
    std::string s = "f = ";
    for (int k = 0; k < n; ++k) s += "lambda x=";
    s += "1";
    for (int k = 0; k < n; ++k) s += ": 0";
    return s + "\n";
  };
  EXPECT_EQ(error_of(lambdas(745)), "report");
  EXPECT_EQ(error_of(lambdas(746)), "source too deeply nested to analyse (nesting depth 10100)");
}

TEST(Analyze, ChainsAtTheCapsNeitherCrashNorPass) {
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
  };
  // Each source repeats one form nearly up to the token limit: sums, attributes, calls, subscripts
  // and elif branches. The first has 499999 tokens, for example.
  for (const std::string& src : {"x = a" + repeat("+a", 249997) + "\n", "x = a" + repeat(".b", 249997) + "\n",
                                 "f" + repeat("()", 249998) + "\n", "x" + repeat("[0]", 166665) + "\n",
                                 "if a: pass\n" + repeat("elif a: pass\n", 99998)}) {
    ASSERT_LE(src.size(), kMaxBytes);
    ASSERT_LE(pysrc::lex(src).tokens.size(), kMaxTokens);
    // rfind with position 0 tests for a prefix, so the depth at the end of the message may differ
    // from source to source.
    EXPECT_EQ(error_of(src).rfind("source too deeply nested to analyse", 0), 0u) << src.substr(0, 20);
    // The parse and its release run on this thread's ordinary stack.
    pysrc::Parse p = pysrc::parse_module(src);
    // Either outcome will do, a tree or a refusal. The tree is released at the end of each round,
    // so a release that ran out of stack would show up here as well.
    EXPECT_TRUE(p.module || p.too_complex) << src.substr(0, 20);
  }
}

TEST(Analyze, SurrogateEscapesMakeTheHashUnstable) {
  struct Case { const char* src; bool unstable; };
  // Only an escape that Python would decode to a surrogate counts. Raw and bytes literals, a
  // doubled backslash and a comment do not decode it, and d7ff and e000 lie just outside the
  // range.
  for (auto c : {Case{"x = '\\ud800'\n", true}, Case{"x = '\\U0000dfff'\n", true}, Case{"x = f'\\udc00{y}'\n", true},
                 Case{"x = r'\\ud800'\n", false}, Case{"x = b'\\ud800'\n", false}, Case{"x = '\\\\ud800'\n", false},
                 Case{"x = '\\ud7ff\\ue000'\n", false}, Case{"x = '\\u+d80'\n", false}, Case{"# '\\ud800'\n", false}}) {
    EXPECT_EQ(reviewed(c.src).hash_unstable, c.unstable) << c.src;
  }
}

TEST(Analyze, ParametersOfTheModule) {
  struct Case { const char* src; const char* params; };
  // In the ewm case span is dropped because its value is text and adjust because it is not a
  // tunable name. Twenty hex digits f are 80 bits, so the big value is 2 to the power of 80, less
  // one.
  for (auto c : {Case{"x = 20\n", "x=20"}, Case{"name = 'abc'\n", "name='abc'"}, Case{"a = b = 1\n", ""},
                 Case{"flag = True\nnothing = None\nraw = b'x'\nz = 1j\n", ""},
                 Case{"y = df.rolling(window=20).mean()\n", "rolling.window=20"},
                 Case{"y = df.ewm(span='x', alpha=-0.5, adjust=True)\n", "ewm.alpha=float -0.500000"},
                 Case{"x = 1\ny = 2\nx = 3\n", "x=3 y=2"},
                 Case{"big = 0x" "ffffffffffffffffffff\n", "big=1208925819614629174706175"},
                 Case{"def f():\n    inner = 5\n", ""}}) {
    EXPECT_EQ(param_text(reviewed(c.src)), c.params) << c.src;
  }
}

TEST(Analyze, ACancelledReviewStopsAtItsNextStep) {
  sys::CancelToken token;
  // Cancelled before the call, so the outcome does not depend on timing.
  token.cancel();
  auto r = analyze("x = 1\n", token);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SentinelError::Kind::Cancelled);
}

TEST(Analyze, ErrorTexts) {
  EXPECT_EQ(SentinelError::too_deep(10100).message(), "source too deeply nested to analyse (nesting depth 10100)");
  EXPECT_EQ(SentinelError::too_large(5, 500001).message(),
            "source too large to analyse (5 bytes, 500001+ tokens; limits 2097152 bytes, 500000 tokens)");
  EXPECT_EQ(SentinelError::internal("analyzer thread panicked").message(), "internal error: analyzer thread panicked");
  // The fields are given by position, kind first and text last, so a change in their order in
  // SentinelError must be followed here.
  SentinelError skipped{SentinelError::Kind::Skipped, 0, 0, 0, SkipReason::Recursion, {}};
  EXPECT_EQ(skipped.message(),
            "Sentinel analysis skipped (recursion): the code was not checked, so it must not be treated as clean");
  SentinelError syntax{SentinelError::Kind::SyntaxError, 0, 0, 0, SkipReason::Error, {}};
  EXPECT_EQ(syntax.message(),
            "Sentinel could not parse the code (syntax error): it was not checked, so it must not be treated as clean");
  SentinelError digits{SentinelError::Kind::IntegerTooLong, 0, 0, 0, SkipReason::Error, {}};
  EXPECT_EQ(digits.message(), "integer parameter exceeds the 4300-digit limit");
  EXPECT_EQ(skip_text(SkipReason::Error), "error");
}

}  // namespace
}  // namespace qv::report
