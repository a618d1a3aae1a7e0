/*
 * Pins the wire form of a worker request in both directions: the exact text and member order that
 * encoding gives, and what decoding accepts or refuses, down to the wording of each error. Each
 * test starts from the same small request, held once as a struct and once as its literal line, and
 * edits one of the two to make its case. The struct and the line must therefore change together.
 * Because whole strings are compared, a renamed member, a moved member or a reworded error fails
 * here.
 */
#include "qv-py/protocol/worker_request.h"

#include <gtest/gtest.h>

#include "qv-json/writer.h"

namespace qv::protocol {
namespace {

// Sets the seven strings and leaves the rest at their defaults, so `input` is pandas, `params` is
// empty and no optional has a value.
WorkerRequest minimal() {
  WorkerRequest r;
  r.root = "/p";
  r.file = "/p/s.py";
  r.source = "x = 1\n";
  r.entry = "run";
  r.data_path = "d.csv";
  r.out_path = "/t/a.weights.arrow";
  r.result_path = "/t/a.result.json";
  return r;
}

// Has no line feed, and its last character is the request's closing brace, which the `with` helper
// in DecodingRules cuts off to add members.
constexpr const char* kMinimalLine =
    R"({"root":"/p","file":"/p/s.py","source":"x = 1\n","entry":"run","data_path":"d.csv",)"
    R"("out_path":"/t/a.weights.arrow","result_path":"/t/a.result.json","site_dirs":[],"input":"pandas",)"
    R"("params":{},"data_sha256":null,"sandbox":null})";

// An empty optional takes one of two forms: `data_sha256` and `sandbox` are written as null, while
// the later ones, from `module_sha256` to `audit`, do not appear.
TEST(WorkerRequest, AbsentOptionalsAreNullOrLeftOut) {
  EXPECT_EQ(encode_line(minimal()), std::string(kMinimalLine) + "\n");
}

TEST(WorkerRequest, EveryMemberInItsOrderAndBackAgain) {
  WorkerRequest r = minimal();
  r.site_dirs = {"/rt/site"};
  r.input = InputKind::arrow;
  r.params = json::Object{{"z", 1}, {"a", 2}};
  r.data_sha256 = std::string(64, 'a');
  r.sandbox = SandboxRequest{{"/r"}, {"/w"}, true, false, "/m"};
  r.module_sha256 = std::map<std::string, std::string>{{"b.py", "2"}, {"a.py", "1"}};
  r.pycache_prefix = "/t/pycache";
  r.python_executable = "/rt/bin/python3.11";
  r.run_dir = DirId{1, 2};
  // The second number is the largest 64-bit unsigned value; passing through a signed integer or a
  // double on the way would change it.
  r.modules_dir = DirId{3, 18446744073709551615ull};
  // -1 here and 0 for the seed are values like others: a member is written because its optional is
  // set, not because its number is positive or non-zero.
  r.data_fd = -1;
  r.check_seed = 0;
  r.loaded_table = "/run/py-run-1.data.arrow";
  r.limits = RunLimits{12884901888ull, 256, 1073741824ull, true};
  r.audit = AuditConfig{std::string(64, 'f'), 7};
  std::string line = encode_line(r);
  std::vector<std::string> order = {"root", "file", "source", "entry", "data_path", "out_path", "result_path",
                                    "site_dirs", "input", "params", "data_sha256", "sandbox", "module_sha256",
                                    "pycache_prefix", "python_executable", "run_dir", "modules_dir", "data_fd",
                                    "check_seed", "loaded_table", "limits", "audit"};
  // Each search starts where the previous key was found, so a key written too early is missed and
  // the assertion names it.
  std::size_t at = 0;
  for (const auto& key : order) {
    auto found = line.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // The module map is sorted by key, so `a.py` comes first although `b.py` was given first;
  // `params` keeps the order of insertion, z before a.
  EXPECT_NE(line.find(R"("module_sha256":{"a.py":"1","b.py":"2"})"), std::string::npos);
  EXPECT_NE(line.find(R"("params":{"z":1,"a":2})"), std::string::npos);
  EXPECT_NE(line.find(R"("check_seed":0)"), std::string::npos);
  EXPECT_NE(line.find(R"("limits":{"memory":12884901888,"threads":256,"disk":1073741824,"bubblewrap":true})"),
            std::string::npos);

  auto back = decode_request(line);
  ASSERT_TRUE(back) << back.error();
  // Encoding the decoded record again compares all members at once, with no equality operator
  // needed on the struct.
  EXPECT_EQ(encode_line(*back), line);

  // The bootstrap's copy keeps everything but the audit channel.
  std::string copy = encode_for_bootstrap(*back);
  EXPECT_EQ(copy.find("audit"), std::string::npos);
  // `audit` is the last member, so the line cut before it and closed with a brace is the text
  // expected; the bootstrap's copy carries no line feed of its own.
  EXPECT_EQ(copy + "\n", line.substr(0, line.find(R"(,"audit")")) + "}\n");
}

TEST(WorkerRequest, DecodingRules) {
  std::string base = std::string(kMinimalLine);
  // Appends members before the closing brace, so adding `root` gives a line that holds it twice.
  auto with = [&](const std::string& extra) { return base.substr(0, base.size() - 1) + "," + extra + "}"; };
  struct Case {
    std::string line;
    std::string error;  // empty: decodes
  };
  // The numbers sit one past their range: 4294967296 is 2^32 and 2147483648 is 2^31. Columns count
  // from 1, so an `x` after the base line stands at its size plus 1. An unknown member is
  // accepted, and null for a "when present" member decodes like its absence.
  std::vector<Case> cases = {
      {base + " \t\r\n", ""},
      {base + "x", "trailing characters at line 1 column " + std::to_string(base.size() + 1)},
      {"", "EOF while parsing a value at line 1 column 0"},
      {with(R"("colour":"blue")"), ""},
      {with(R"("root":"/q")"), "duplicate field `root`"},
      {R"({"file":"f"})", "missing field `root`"},
      {with(R"("check_seed":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(R"("check_seed":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {with(R"("data_fd":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
      {with(R"("module_sha256":null,"run_dir":null,"audit":null,"check_seed":null)"), ""},
      {with(R"("run_dir":{"dev":1})"), "missing field `ino`"},
      {with(R"("audit":{"secret":"ab","fd":1,"fd":2})"), "duplicate field `fd`"},
      {with(R"("limits":{})"), ""},
      {with(R"("limits":{"threads":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {with(R"("limits":{"memory":-1})"), "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = decode_request(c.line);
    if (c.error.empty()) {
      // The streamed `r.error()` is evaluated only when the expectation fails, so it is not
      // touched on a decoded request.
      EXPECT_TRUE(r) << c.line << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error(), c.error) << c.line;
    }
  }
}

TEST(WorkerRequest, ParamsAndInputForms) {
  std::string base = kMinimalLine;
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Leaving `params` out gives an empty object, but it is no optional, so null in its place is a
  // type error.
  auto no_params = decode_request(replace(R"("params":{},)", ""));
  ASSERT_TRUE(no_params) << no_params.error();
  EXPECT_TRUE(no_params->params.empty());
  auto null_params = decode_request(replace(R"("params":{})", R"("params":null)"));
  ASSERT_FALSE(null_params);
  EXPECT_EQ(null_params.error(), "invalid type: null, expected a map");

  auto wrapped = decode_request(replace(R"("input":"pandas")", R"("input":{"arrow":null})"));
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_EQ(wrapped->input, InputKind::arrow);
  auto capital = decode_request(replace(R"("input":"pandas")", R"("input":"Pandas")"));
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), "unknown variant `Pandas`, expected `pandas` or `arrow`");

  // `probe` is left out here and falls back to false, whereas a sandbox without `modules` is
  // refused.
  auto probe = decode_request(
      replace(R"("sandbox":null)", R"("sandbox":{"read":["/a"],"write":[],"require_landlock":true,"modules":"/m"})"));
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_FALSE(probe->sandbox->probe);
  EXPECT_TRUE(probe->sandbox->require_landlock);
  auto no_modules =
      decode_request(replace(R"("sandbox":null)", R"("sandbox":{"read":[],"write":[],"require_landlock":false})"));
  ASSERT_FALSE(no_modules);
  EXPECT_EQ(no_modules.error(), "missing field `modules`");
}

TEST(WorkerRequest, NestingBeyond127IsRefused) {
  // The loop starts at 1 and so opens depth - 1 lists, the first at level three: nested(126) has
  // 125 lists and ends at level 127, the deepest allowed, while nested(127) reaches 128.
  auto nested = [](int depth) {  // the request object is level one
    std::string open, close;
    for (int i = 1; i < depth; ++i) open += "[", close += "]";
    std::string line = kMinimalLine;
    // 11 is the length of the text `"params":{}` being replaced; the brace added at the end closes
    // the new `params` object.
    line.replace(line.find(R"("params":{})"), 11, R"("params":{"x":)" + open + close + "}");
    return line;
  };
  // params' object is level two, its member's lists start at level three.
  EXPECT_TRUE(decode_request(nested(126)));
  auto deep = decode_request(nested(127));
  ASSERT_FALSE(deep);
  // Compares only the start of the message, leaving the position that may follow it open.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u) << deep.error();
}

}  // namespace
}  // namespace qv::protocol
