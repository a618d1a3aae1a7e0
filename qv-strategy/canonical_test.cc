/*
 * Pins the exact text and hash that a description produces. Every case reads JSON through
 * from_json, then compares the sorted text, the compact text or the SHA-256 with a literal, with
 * another spelling of the same description, or with what a real Python interpreter prints. The
 * literals act as a contract: a changed default, member order or number format fails here, and it
 * would also change the hash of descriptions hashed before.
 */
#include "qv-strategy/canonical.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv-strategy/reader.h"

namespace qv::ir {
namespace {

// A failed read is recorded with its message and then replaced by an empty rule strategy, so the
// test goes on to its own comparisons instead of dereferencing an error.
Strategy read(std::string_view text) {
  auto s = from_json(text);
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  return s ? *s : Strategy{RuleStrategy{}};
}

TEST(Canonical, TheAssetAllocationOfTheExample) {
  // Just the required members are given: `ir_version` and the monthly rebalance must be filled in,
  // while the empty description and the unset `cash_ticker` must stay out.
  Strategy s = read(R"({"kind":"allocation","name":"x","root":{"kind":"asset","ticker":"SPY"}})");
  EXPECT_EQ(canonical_text(s),
            R"({"ir_version":1,"kind":"allocation","name":"x","rebalance":"monthly","root":{"kind":"asset","ticker":"SPY"}})");
  EXPECT_EQ(to_json_compact(s),
            R"({"ir_version": 1, "kind": "allocation", "name": "x", "rebalance": "monthly", "root": {"kind": "asset", "ticker": "SPY"}})");
  // The digest covers the first literal above, the one without spaces, so the two change together.
  EXPECT_EQ(ir_hash(s), "3c347e41cff589eb022d2113aa2bf6fee294ca19dc6eb86702a50acec43516b4");
}

TEST(Canonical, SpellingsOfOneDescriptionHashAlike) {
  // The first pair reorders keys, spells out the default kinds and the zero offset, and writes
  // 50.0 for 50. The second states the window of 20 that inverse_vol gets by default. The third
  // differs just in `target_vol`, which must not reach the hash under fixed_fraction.
  const std::pair<std::string_view, std::string_view> same[] = {
      {R"({"kind":"rule","name":"n","symbols":["A"],"long_entry":{"lhs":{"indicator":"rsi","window":14},"op":">","rhs":{"kind":"const","value":50}}})",
       R"({ "symbols" : ["A"], "name":"n", "description":"", "kind":"rule",
            "long_entry":{"kind":"compare","rhs":{"kind":"const","value":50.0},"op":">","lhs":{"kind":"ind","indicator":"rsi","window":14,"offset":0}}})"},
      {R"({"kind":"rule","name":"n","symbols":["A"],"sizing":{"kind":"inverse_vol"}})",
       R"({"kind":"rule","name":"n","symbols":["A"],"sizing":{"kind":"inverse_vol","window":20}})"},
      {R"({"kind":"rule","name":"n","symbols":["A"],"sizing":{"kind":"fixed_fraction","target_vol":0.3}})",
       R"({"kind":"rule","name":"n","symbols":["A"],"sizing":{"kind":"fixed_fraction","target_vol":0.2}})"},
  };
  for (auto [a, b] : same) EXPECT_EQ(ir_hash(read(a)), ir_hash(read(b))) << a;
  // Stops keep the type of their literal, so 2 and 2.0 are different texts and hash apart, unlike
  // the const operand above.
  EXPECT_NE(ir_hash(read(R"({"kind":"rule","name":"n","symbols":["A"],"stops":{"take_profit":2}})")),
            ir_hash(read(R"({"kind":"rule","name":"n","symbols":["A"],"stops":{"take_profit":2.0}})")));
}

TEST(Canonical, OptionalMembersAndTheirOrder) {
  // The expected text drops the ticker "Z" of `by` but keeps "B" on the score term. An empty
  // `cash_ticker` or operand ticker is still written, since a present "" is not the same as an
  // absent one. Params come out as a, b because the map sorts them.
  Strategy s = read(R"({"kind":"allocation","name":"n","cash_ticker":"","root":{"kind":"filter","select":"top","count":1,)"
                    R"("by":{"indicator":"sma","window":5,"ticker":"Z"},"children":[)"
                    R"({"kind":"if","condition":{"lhs":{"indicator":"price","ticker":""},"op":">","rhs":{"kind":"const","value":1}},)"
                    R"("then":{"kind":"asset","ticker":"A"}},)"
                    R"({"kind":"filter","select":"top","count":1,"score":[{"indicator":"rsi","window":3,"ticker":"B","params":{"b":1,"a":2}}],"children":[]}]}})");
  EXPECT_EQ(to_json_compact(s),
            R"({"ir_version": 1, "kind": "allocation", "name": "n", "rebalance": "monthly", "cash_ticker": "", )"
            R"("root": {"kind": "filter", "select": "top", "count": 1, "by": {"indicator": "sma", "window": 5}, "children": [)"
            R"({"kind": "if", "condition": {"kind": "compare", "lhs": {"kind": "ind", "indicator": "price", "ticker": ""}, "op": ">", )"
            R"("rhs": {"kind": "const", "value": 1.0}}, "then": {"kind": "asset", "ticker": "A"}}, )"
            R"({"kind": "filter", "select": "top", "count": 1, "score": [{"indicator": "rsi", "weight": 1.0, "normalize": "zscore", )"
            R"("window": 3, "ticker": "B", "params": {"a": 2, "b": 1}}], "children": []}]}})");
  Strategy r = read(R"({"kind":"rule","name":"n","description":"d","symbols":["A"]})");
  // Sorting puts `description` first here, whereas the compact text keeps model order and starts
  // with `ir_version`.
  EXPECT_TRUE(canonical_text(r).starts_with(R"({"description":"d",)"));
  EXPECT_TRUE(to_json_compact(r).starts_with(R"({"ir_version": 1,)"));
}

// The canonical text and hash are Python's json.dumps(sort_keys=True,
// separators=(",", ":")) of the compact text, and its SHA-256.
TEST(Canonical, EqualsPythonsJsonDumps) {
  // The inputs gather cases where formatting could drift from Python's: non-ASCII text that needs
  // a surrogate pair, quotes and backslashes, the control character 7f, exponents such as 1e22 and
  // 1e-05, a negative zero, and an integer above 2^53 that must not pass through a double.
  const std::string_view texts[] = {
      R"({"kind":"allocation","name":"Caf\u00e9 \ud83d\ude00 \"q\" \\ /","description":"x\u007f","rebalance":7,)"
      R"("root":{"kind":"weight-specified","children":[{"weight":0.1,"node":{"kind":"asset","ticker":"b"}},)"
      R"({"weight":1e22,"node":{"kind":"asset","ticker":"B"}},{"weight":1e-05,"node":{"kind":"asset","ticker":"a"}}]}})",
      R"({"kind":"rule","name":"n","symbols":["B","a","b"],"stops":{"stop_loss":0.30000000000000004,"take_profit":-0.0,)"
      R"("trailing_stop":123456789012345678},"periods_per_year":-5,"short_entry":{"kind":"not","child":{"kind":"any",)"
      R"("children":[{"lhs":{"indicator":"macd","params":{"slow":40}},"op":"crosses_above","rhs":{"kind":"const","value":1e16}}]}}})",
  };
  // The process id keeps test processes running at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("qv-canonical-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (std::string_view text : texts) {
    Strategy s = read(text);
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // Python opens the file.
    std::ofstream(dir / "in.json") << to_json_compact(s);
    std::ofstream(dir / "dump.py") << "import hashlib, json, sys\n"
                                      "v = json.load(open(sys.argv[1]))\n"
                                      "t = json.dumps(v, sort_keys=True, separators=(',', ':'))\n"
                                      "print(t)\nprint(hashlib.sha256(t.encode()).hexdigest())\n";
    std::string cmd = std::string(QV_RUNTIME_PYTHON) + " -B " + (dir / "dump.py").string() + " " +
                      (dir / "in.json").string() + " > " + (dir / "out.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "out.txt");
    std::string py_text, py_hash;
    // json.dumps escapes line breaks inside strings, so the text fills exactly one line and the
    // digest is the second.
    std::getline(in, py_text);
    std::getline(in, py_hash);
    EXPECT_EQ(canonical_text(s), py_text);
    EXPECT_EQ(ir_hash(s), py_hash);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::ir
