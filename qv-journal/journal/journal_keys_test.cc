/*
 * Checks the keys, hashes and metrics in two ways: against the output of a Python script over 2000
 * cases, and against small cases written out by hand. Each line of the script's output carries
 * both the inputs and the expected results of one case, which are rebuilt here as an entry and a
 * returns series. The comparison needs the interpreter in QV_RUNTIME_PYTHON and the script in the
 * testdata folder beside this source at run time. Results are compared exactly, with no tolerance
 * for floating point.
 */
#include "qv-journal/journal/journal_keys.h"

#include "qv-journal/store/chain_hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "qv-json/pyjson_lines.h"
#include "qv-json/pyjson_reader.h"
#include "qv-json/pyjson_writer.h"

namespace qv {
namespace {

using pyjson::PyJson;

// Returns what the script printed, or an empty string if the pipe cannot be opened, which the
// caller notices by its line count. The -B flag keeps Python from writing bytecode files into the
// source tree.
std::string python_output(const std::string& args) {
  auto script = std::filesystem::path(__FILE__).parent_path() / "testdata/journal_keys.py";
  std::string cmd = std::string(QV_RUNTIME_PYTHON) + " -B " + script.string() + " " + args;
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The output is read to its end before closing, so the script is not cut off while writing. A
  // nonzero exit status fails the test, but the text read so far is still returned.
  EXPECT_EQ(::pclose(pipe), 0) << cmd;
  return out;
}

// Goes through the decimal text and not a double, which would lose digits above 2^53, as
// nanosecond stamps have. A value outside 64 bits throws.
std::int64_t i64(const PyJson& v) { return std::stoll(v.int_text()); }

std::vector<std::int64_t> i64s(const PyJson& list) {
  std::vector<std::int64_t> out;
  for (const auto& v : list.as_array()) out.push_back(i64(v));
  return out;
}

// Rebuilds a series from one case. Members are read without a check for absence, so the script has
// to supply those of the index's kind.
Returns returns_of(const PyJson& index, const PyJson& values) {
  Returns r;
  for (const auto& v : values.as_array()) r.values.push_back(*pyjson::number_of(v));
  const std::string& kind = index.find("kind")->as_str();
  if (kind == "range") {
    r.index = RangeIndex{i64(*index.find("start")), i64(*index.find("step"))};
  } else if (kind == "int") {
    r.index = IntIndex{i64s(*index.find("values"))};
  } else {
    const std::string& unit = index.find("unit")->as_str();
    TimestampIndex t;
    t.values = i64s(*index.find("values"));
    // Any unit other than "s", "ms" or "us" is read as nanoseconds, so a new unit in the script
    // needs a branch here.
    t.unit = unit == "s" ? TimeUnit::Second : unit == "ms" ? TimeUnit::Milli : unit == "us" ? TimeUnit::Micro : TimeUnit::Nano;
    if (!index.find("tz")->is_null()) t.tz = index.find("tz")->as_str();
    r.index = std::move(t);
  }
  return r;
}

TEST(JournalKeysAgainstPython, KeysHashesAndMetricsMatch) {
  const std::string out = python_output("7 2000");
  auto lines = pyjson::splitlines(out);
  // Must equal the count passed in the arguments above; it also catches a script that stopped
  // early or printed nothing.
  ASSERT_EQ(lines.size(), 2000u);
  for (auto line : lines) {
    auto c = pyjson::loads(line);
    ASSERT_TRUE(c) << c.error();
    JournalEntry e;
    e.code_hash = c->find("code_hash")->as_str();
    // Parameters come as a list of [name, value] pairs and are added in that order, so the sorting
    // is left to the code under test.
    for (const auto& pair : c->find("params")->as_array())
      e.params.emplace_back(pair.as_array()[0].as_str(), pair.as_array()[1]);
    if (!c->find("data_fingerprint")->is_null()) e.data_fingerprint = c->find("data_fingerprint")->as_str();
    std::optional<std::string> ret;
    if (!c->find("ret")->is_null()) ret = c->find("ret")->as_str();

    // Checked ahead of the trial key, which contains this text, so a sorting or formatting
    // mismatch is reported at its source and not as two unequal digests.
    ASSERT_EQ(journal::param_key(e.params), c->find("param_key")->as_str()) << line;
    ASSERT_EQ(chain::trial_key(e, ret), c->find("trial_key")->as_str()) << line;
    const Returns r = returns_of(*c->find("index"), *c->find("values"));
    ASSERT_EQ(chain::returns_hash(r).value(), c->find("returns_hash")->as_str()) << line;

    auto metrics = journal::run_metrics(r.values, *pyjson::number_of(*c->find("periods_per_year")));
    ASSERT_TRUE(metrics);
    const auto& expected = c->find("metrics")->as_array();
    ASSERT_EQ(metrics->size(), expected.size()) << line;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*metrics)[i].first, expected[i].as_array()[0].as_str());
      // Compares repr texts: they round-trip, so equal texts mean the same number to the last bit,
      // and a NaN can match a NaN, which == would refuse.
      EXPECT_EQ(pyjson::py_float_repr((*metrics)[i].second), expected[i].as_array()[1].as_str()) << line;
    }
  }
}

TEST(JournalKeys, ParamKeySortsByNameBytes) {
  const pyjson::Object params = {{"slow", PyJson::from(50)}, {"fast", PyJson::from(10)}};
  EXPECT_EQ(journal::param_key(params), R"([["fast", 10], ["slow", 50]])");
  EXPECT_EQ(journal::param_key({}), "[]");
  const pyjson::Object prefixes = {{"ab", PyJson::null()}, {"a", PyJson::number(0.5)}, {"B", PyJson::str("\xc3\xa9")}};
  EXPECT_EQ(journal::param_key(prefixes), R"([["B", "\u00e9"], ["a", 0.5], ["ab", null]])");
}

TEST(JournalKeys, TrialKeyDependsOnTheReturnsHash) {
  JournalEntry e;
  e.code_hash = "sha256:abc";
  e.params = {{"n", PyJson::from(3)}};
  const std::string legacy = chain::trial_key(e, std::nullopt);
  // The whole hashed text is spelled out: the parameter key sits in it as a string with its quotes
  // escaped, and the two absent parts are null.
  EXPECT_EQ(legacy, chain::sha(R"(["sha256:abc", "[[\"n\", 3]]", null, null])"));
  EXPECT_NE(chain::trial_key(e, "sha256:1"), chain::trial_key(e, "sha256:2"));
  e.data_fingerprint = "fp";
  EXPECT_EQ(chain::trial_key(e, "sha256:1"), chain::sha(R"(["sha256:abc", "[[\"n\", 3]]", "fp", "sha256:1"])"));
}

TEST(JournalKeys, ReturnsHashOfAnEmptySeriesStillCoversItsIndex) {
  // The two series differ only in the step of their index, so with no values to hash the index
  // text alone must tell them apart.
  const Returns a{{}, RangeIndex{0, 1}}, b{{}, RangeIndex{0, 2}};
  EXPECT_EQ(*chain::returns_hash(a), chain::sha("{\"kind\":\"range\",\"start\":0,\"step\":1}\n"));
  EXPECT_NE(*chain::returns_hash(a), *chain::returns_hash(b));
  const Returns one{{1.0}, IntIndex{{7}}};
  // 1.0 is 0x3FF0000000000000, so in little-endian order it is six zero bytes, then f0 and 3f. The
  // length 8 has to be given, as the literal would otherwise end at its first zero byte.
  EXPECT_EQ(*chain::returns_hash(one),
            chain::sha(std::string("{\"kind\":\"int\",\"values\":[7]}\n") + std::string("\0\0\0\0\0\0\xf0\x3f", 8)));
}

TEST(JournalKeys, RunMetrics) {
  using M = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(*journal::run_metrics({}, 252), (M{{"total_return", 0.0}}));
  const double one[] = {0.01};
  // Written as a sum and a difference because 1.0 + 0.01 rounds, and taking 1.0 away again does
  // not give exactly 0.01.
  EXPECT_EQ(*journal::run_metrics(one, 252), (M{{"total_return", (1.0 + 0.01) - 1.0}}));
  const double flat[] = {0.01, 0.01};
  // Equal values have no spread, so total_return is the only metric.
  EXPECT_EQ(journal::run_metrics(flat, 252)->size(), 1u);
  EXPECT_TRUE(journal::run_metrics(flat, -1)) << "a constant series never fails";
  const double two[] = {0.01, 0.02};
  auto m = *journal::run_metrics(two, 252);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].second, 1.01 * 1.02 - 1.0);
  // By hand: the mean is 0.015, both squared distances are 0.000025, and their sum is divided by n
  // - 1 = 1, for a deviation of about 0.00707. The ratio then comes to about 33.67.
  const double sd = std::sqrt(((0.01 - 0.015) * (0.01 - 0.015) + (0.02 - 0.015) * (0.02 - 0.015)) / 1);
  EXPECT_EQ(m[1], (std::pair<std::string, double>{"sharpe", std::sqrt(252.0) * (0.015 / sd)}));
  // The negative period count that the flat series tolerated fails here, because these values have
  // a spread and the square root is needed.
  auto domain = journal::run_metrics(two, -1);
  ASSERT_FALSE(domain);
  EXPECT_EQ(domain.error(), JournalError::invalid("math domain error"));
}

TEST(JournalKeys, AsU64AcceptsOnlyUnsignedIntegerTexts) {
  // Covers both sides of the 64-bit limit, a sign with and without digits, and values refused for
  // their kind: 1.0 is a float and "1" a string, though both read as one.
  const std::pair<PyJson, std::optional<std::uint64_t>> cases[] = {
      {PyJson::from(0), 0},
      {PyJson::integer_text("18446744073709551615"), UINT64_MAX},
      {PyJson::integer_text("18446744073709551616"), std::nullopt},
      {PyJson::integer_text("+7"), 7},
      {PyJson::integer_text("+"), std::nullopt},
      {PyJson::from(-1), std::nullopt},
      {PyJson::number(1.0), std::nullopt},
      {PyJson::str("1"), std::nullopt},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(chain::as_u64(v), expected) << pyjson::dumps_with(v, ",", ":");
}

TEST(JournalKeys, DuplicateKeysDepthFirst) {
  const pyjson::Object flat = {{"a", PyJson::from(1)}, {"b", PyJson::from(2)}, {"a", PyJson::from(3)}};
  // The third member repeats the first, and the differing values play no part.
  EXPECT_EQ(chain::duplicate_key(flat), "a");
  // The nested repeat comes first in depth-first order.
  const pyjson::Object nested = {
      {"x", PyJson::array({PyJson::from(1), PyJson::object({{"k", PyJson::null()}, {"k", PyJson::null()}})})},
      {"x", PyJson::from(2)}};
  // The value of the first "x" is searched before the second "x" is reached, so the inner "k" is
  // found first.
  EXPECT_EQ(chain::duplicate_key(nested), "k");
  // The same key at different levels is no repeat.
  const pyjson::Object levels = {{"k", PyJson::object({{"k", PyJson::from(1)}})}, {"j", PyJson::from(2)}};
  EXPECT_EQ(chain::duplicate_key(levels), std::nullopt);
  // An array has no keys itself, but the search goes through its items; a plain string has nothing
  // to search.
  EXPECT_EQ(chain::duplicate_key_in(PyJson::array({PyJson::object(flat)})), "a");
  EXPECT_EQ(chain::duplicate_key_in(PyJson::str("a")), std::nullopt);
}

}  // namespace
}  // namespace qv
