#include "quorvel-engine/checks/content_id.h"

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "qv-sys/hmac_sha256.h"
#include "quorvel-engine/checks/canonical.h"

namespace qv::checks::lookahead {
namespace {

json::Value parse(std::string_view text) { return *json::read(text); }

TEST(Canonical, SortsMembersAndKeepsNumberForms) {
  EXPECT_EQ(canonical(parse(R"({"b": [1, {"d": null, "c": "x"}], "a": true})")), R"({"a":true,"b":[1,{"c":"x","d":null}]})");
  EXPECT_NE(canonical(parse("1")), canonical(parse("1.0")));
  EXPECT_EQ(canonical(parse("1.0")), "1.0");
  EXPECT_EQ(canonical(parse(R"({"\u00e9":1,"z":2,"A":"q\"\n"})")), "{\"A\":\"q\\\"\\n\",\"z\":2,\"\u00e9\":1}");
}

struct Content {
  std::vector<CodeFile> files{{"strategy.py", "def run(df): ..."}, {"lib/a.py", "A"}, {"lib/b.py", "B"}};
  std::string entry = "run";
  json::Value params = parse(R"({"fast": 5, "slow": 20})");
  InputKind input = InputKind::pandas;
  std::string data = "ARROW1 bytes";
  ContentInputs in() const { return {files, entry, params, input, data}; }
};

TEST(ContentId, NamesTheContentNotItsSpelling) {
  const Content base;
  const Bytes32 key{1, 2, 3};
  const auto id = content_id(base.in());
  const auto seed = cut_seed(key, "boxed", base.in());
  struct Case {
    const char* what;
    std::function<void(Content&)> change;
    bool same;
  };
  const Case cases[] = {
      {"parameter members reordered", [](Content& c) { c.params = parse(R"({"slow": 20, "fast": 5})"); }, true},
      {"other files listed in another order", [](Content& c) { std::swap(c.files[1], c.files[2]); }, true},
      {"a backslash path", [](Content& c) { c.files[1].path = "lib\\a.py"; }, true},
      {"the strategy file first is not sorted",
       [](Content& c) { std::swap(c.files[0], c.files[1]); }, false},
      {"a file renamed", [](Content& c) { c.files[2].path = "lib/c.py"; }, false},
      {"a byte of the strategy", [](Content& c) { c.files[0].bytes += " "; }, false},
      {"a byte of another file", [](Content& c) { c.files[1].bytes = "a"; }, false},
      {"1 against 1.0", [](Content& c) { c.params = parse(R"({"fast": 5.0, "slow": 20})"); }, false},
      {"the entry", [](Content& c) { c.entry = "run2"; }, false},
      {"the input kind", [](Content& c) { c.input = InputKind::arrow; }, false},
      {"the data", [](Content& c) { c.data += "x"; }, false},
      {"a path joined to its bytes differently",
       [](Content& c) {
         c.files[1] = {"lib/a.pyA", ""};
       },
       false},
  };
  for (const auto& c : cases) {
    Content changed;
    c.change(changed);
    EXPECT_EQ(content_id(changed.in()) == id, c.same) << c.what;
    EXPECT_EQ(cut_seed(key, "boxed", changed.in()) == seed, c.same) << c.what;
  }
  EXPECT_NE(cut_seed(key, "unboxed", base.in()), seed) << "the source's word is hashed";
  EXPECT_NE(cut_seed(Bytes32{9}, "boxed", base.in()), seed) << "the key";
}

TEST(ContentId, IsTheTaggedFieldStream) {
  // The stream as the format describes it, fed by hand for a small content.
  const std::vector<CodeFile> files{{"s.py", "S"}};
  const json::Value params = parse("{}");
  const ContentInputs in{files, "f", params, InputKind::arrow, "D"};
  std::string stream;
  content_fields([&](std::string_view b) { stream += b; }, in);
  const auto le = [](std::uint64_t n) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(n >> (8 * i));
    return s;
  };
  const auto data_sha = sys::Sha256().update("D").digest();
  const std::string expected = le(1) + "S" + le(8) + le(0) + le(1) + "f" + le(2) + "{}" + le(5) + "arrow" + le(32) +
                               std::string(reinterpret_cast<const char*>(data_sha.data()), 32);
  EXPECT_EQ(stream, expected);
  const std::string no_files_stream = [&] {
    const std::vector<CodeFile> none;
    std::string s;
    content_fields([&](std::string_view b) { s += b; }, ContentInputs{none, "f", params, InputKind::arrow, "D"});
    return s;
  }();
  EXPECT_TRUE(no_files_stream.starts_with(le(0) + le(8) + le(0)));
}

}  // namespace
}  // namespace qv::checks::lookahead
