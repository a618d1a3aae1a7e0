/*
 * Checks the writer against Python's json and float parsing, against fixed expected texts and
 * against this library's own reader. The Python tests write one result per line into a string,
 * hand it with a script to run_python, and compare the printed output with text built here.
 * tricky_strings supplies the same inputs, in the same order, to the writing loop and to the
 * expected output, so the two must walk it alike.
 */
#include "qv-json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qv-json/reader.h"

namespace qv::json {
namespace {

// Runs a Python snippet of the runtime over `input` (one file) and gives its
// standard output.
std::string run_python(const std::string& script, const std::string& input) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char dir[] = "/tmp/qv-json-test-XXXXXX";
  if (!mkdtemp(dir)) return "mkdtemp failed";
  std::string in = std::string(dir) + "/in", py = std::string(dir) + "/t.py", out = std::string(dir) + "/out";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the interpreter opens it.
  std::ofstream(in, std::ios::binary) << input;
  std::ofstream(py) << script;
  std::string cmd = std::string(QV_RUNTIME_PYTHON) + " " + py + " " + in + " > " + out;
  int rc = std::system(cmd.c_str());
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::system(("rm -rf " + std::string(dir)).c_str());
  // Tested only after the folder is removed, so a failing script leaves no files behind. The
  // returned text then makes the caller's comparison fail.
  if (rc != 0) return "python failed";
  return ss.str();
}

// Python's float.hex() form of a double (all 13 fraction digits).
std::string hex_float(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const std::uint64_t mant = bits & ((1ULL << 52) - 1);
  int e = static_cast<int>((bits >> 52) & 0x7FF);
  const char* sign = std::signbit(d) ? "-" : "";
  if (e == 0 && mant == 0) return fmt::format("{}0x0.0p+0", sign);
  // Subnormals have a stored exponent of 0 and no implicit leading 1, and their exponent is fixed
  // at -1022: 5e-324 becomes 0x0.0000000000001p-1022. Normal numbers subtract the bias, so 1.0
  // becomes 0x1.0000000000000p+0.
  const char* lead = e == 0 ? "0" : "1";
  e = e == 0 ? -1022 : e - 1023;
  return fmt::format("{}0x{}.{:013x}p{:+d}", sign, lead, mant, e);
}

// Every code point class that escaping treats differently.
std::vector<std::string> tricky_strings() {
  std::vector<std::string> out;
  for (int c = 0; c < 0x20; ++c) out.push_back(std::string("a") + static_cast<char>(c) + "b");
  // U+2027 and U+202A sit right beside the two separators and share their first two UTF-8 bytes,
  // so they show that the third byte is tested exactly. DEL and the slash must stay unescaped.
  out.insert(out.end(), {"", "\"", "\\", "/", "\x7f", "é", "日本", "😀", "\u2028", "x\u2029y", "\u2027\u202a",
                         "\"quoted\" \\ back\\slash"});
  return out;
}

TEST(Writer, StringsMatchPythonJsonExceptLineSeparators) {
  std::string ours;
  for (const auto& s : tricky_strings()) {
    write_string(ours, s);
    // A line feed can end each record because write_string escapes those inside the text.
    ours += '\n';
  }
  // Python reads each of our lines back to the original text, and its own
  // compact dump equals ours once U+2028/U+2029 are escaped.
  const std::string script = R"(
import json, sys
for line in open(sys.argv[1], encoding='utf-8', newline='').read().split('\n')[:-1]:
    s = json.loads(line)
    d = json.dumps(s, ensure_ascii=False, separators=(',', ':'))
    d = d.replace('\u2028', '\\u2028').replace('\u2029', '\\u2029')
    print('same' if d == line else 'differs: ' + ascii(line) + ' ' + ascii(d))
    print(s.encode('utf-8').hex())
)";
  std::string got = run_python(script, ours);
  std::string expected;
  for (const auto& s : tricky_strings()) {
    expected += "same\n";
    // Comparing the bytes in hex shows that the original text came back, which equal JSON lines
    // alone would not prove.
    for (unsigned char c : s) expected += fmt::format("{:02x}", c);
    expected += '\n';
  }
  EXPECT_EQ(got, expected);
}

// With raw separators every string is exactly Python's compact dump with
// ensure_ascii off: only what JSON requires is escaped.
TEST(Writer, RawSeparatorsMatchPythonJsonExactly) {
  std::string ours;
  for (const auto& s : tricky_strings()) {
    write_string(ours, s, Separators::raw);
    ours += '\n';
  }
  const std::string script = R"(
import json, sys
for line in open(sys.argv[1], encoding='utf-8', newline='').read().split('\n')[:-1]:
    d = json.dumps(json.loads(line), ensure_ascii=False, separators=(',', ':'))
    print('same' if d == line else 'differs: ' + ascii(line) + ' ' + ascii(d))
)";
  std::string expected;
  for (std::size_t i = 0; i < tricky_strings().size(); ++i) expected += "same\n";
  EXPECT_EQ(run_python(script, ours), expected);
  // The key holds a separator too, to show that the raw setting reaches member names through
  // write.
  EXPECT_EQ(write(Value(Object{{"k\u2028", "x\u2029"}}), Separators::raw), "{\"k\u2028\":\"x\u2029\"}");
}

TEST(Writer, DoublesRoundTripThroughPython) {
  // The values include both sides of the change to exponents at 1e16, the smallest subnormal, the
  // smallest normal number and the largest double. 9007199254740993 has no exact double and is
  // already rounded to 9007199254740992 when compiled.
  const double values[] = {0.1, 1.0 / 3, 2.0, 123456789.0, 1e15, 1e16, 1e17, 1.5e300, 5e-324,
                           2.2250738585072014e-308, 1e-5, 1e-4, 0.001, 12345.678, -7.25,
                           std::numeric_limits<double>::max(), 9007199254740993.0};
  std::string ours;
  for (double d : values) {
    write_double(ours, d);
    ours += '\n';
  }
  const std::string script = R"(
import sys
for line in open(sys.argv[1]).read().split()[:]:
    print(float(line).hex())
)";
  // Python reads our text back to the very same double (compared as C99 hex).
  std::string expected;
  for (double d : values) expected += hex_float(d) + "\n";
  EXPECT_EQ(run_python(script, ours), expected);
}

TEST(Writer, NumberForms) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},       {-1.0, "-1.0"},     {0.0, "0.0"},           {-0.0, "-0.0"},
      {100.0, "100.0"},   {1e16, "1e16"},     {1.5e16, "1.5e16"},     {1e15, "1000000000000000.0"},
      {0.5, "0.5"},       {1e-5, "0.00001"},  {1e-6, "1e-6"},         {1.25e-7, "1.25e-7"},
      {1e21, "1e21"},     {std::nan(""), "null"},                   {INFINITY, "null"},
  };
  for (auto [d, text] : cases) {
    std::string out;
    write_double(out, d);
    EXPECT_EQ(out, text) << d;
    if (std::isfinite(d)) {
      // as_double throws for any other kind, so this also requires the reader to take each text as
      // a double and not as an integer. NaN and infinity are left out because null does not lead
      // back to them.
      EXPECT_EQ(read(out)->as_double(), d) << text;
    }
  }
}

TEST(Writer, KeepsMemberOrderAndRepeats) {
  Object o{{"z", 1}, {"a", Value(Array{Value(), true, "x"})}};
  o.push_back("z", 2);
  EXPECT_EQ(write(Value(o)), R"({"z":1,"a":[null,true,"x"],"z":2})");
  o.set("z", 3);
  // set changes the first "z" where it stands; the one appended by push_back keeps its 2.
  EXPECT_EQ(write(Value(o)), R"({"z":3,"a":[null,true,"x"],"z":2})");
  // The largest uint64 is above INT64_MAX, so it takes the writer's unsigned branch.
  EXPECT_EQ(write(Value(static_cast<unsigned long long>(18446744073709551615ULL))), "18446744073709551615");
}

}  // namespace
}  // namespace qv::json
