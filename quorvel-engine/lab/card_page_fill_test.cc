#include "quorvel-engine/lab/card_page_fill.h"

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::card {
namespace {

TEST(ScriptSafe, KeepsTheValuesAndCannotCloseTheScript) {
  const json::Value data = json::Object{
      {"text", "a </script><script>alert(1)</script> b"},
      {"url", "http://x/y"},
      {"quote", "say \"</script\" \\ then \\\"/\""},
      {"lines", "one\u2028two\u2029three"},
      {"list", json::Array{"<", "/", ":", 1.5}},
  };
  const std::string text = json::write(data, json::Separators::raw);
  const std::string safe = script_safe(text);
  EXPECT_EQ(safe.find("</script"), std::string::npos);
  EXPECT_EQ(safe.find('<'), std::string::npos);
  EXPECT_EQ(safe.find("\u2028"), std::string::npos);
  EXPECT_EQ(safe.find("\u2029"), std::string::npos);
  auto back = json::read(safe);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, data);
  // Outside strings the structure stays as written.
  EXPECT_EQ(script_safe(R"({"a:b":"c/d"})"), R"({"a\u003ab":"c\/d"})");
}

TEST(FillPage, ReplacesEveryMarker) {
  const std::string page = std::string("<p>") + std::string(kDataMarker) + "|" + std::string(kDataMarker) + "</p>";
  EXPECT_EQ(fill_page(page, R"({"t":"</script>"})"), R"(<p>{"t":"\u003c\/script>"}|{"t":"\u003c\/script>"}</p>)");
  EXPECT_EQ(fill_page("no marker", "1"), "no marker");
}

}  // namespace
}  // namespace qv::card
