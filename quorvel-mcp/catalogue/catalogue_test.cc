/*
 * Pins what base() offers as tools, so that a changed limit, description or enum fails here.
 * schema_of looks a tool up by name and writes its input schema as compact JSON with object
 * members in name order. The first test compares that text in full for three tools and in part for
 * lab_backtest; the second walks the whole catalogue and checks the shape of each entry.
 */
#include "quorvel-mcp/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/writer.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp::tools {
namespace {

std::string schema_of(std::string_view name) {
  for (const auto& t : base()) {
    // Sorting makes the expected strings independent of the order in which a schema was built.
    // Arrays keep their own order, which is why lab_export lists run before language under
    // required.
    if (t.find("name")->as_string() == name) return json::write(sorted(*t.find("inputSchema")));
  }
  return "";
}

TEST(Catalogue, SchemasAsTheAgentReadsThem) {
  EXPECT_EQ(schema_of("lab_status"), R"({"additionalProperties":false,"properties":{},"type":"object"})");
  EXPECT_EQ(schema_of("lab_register_idea"),
            R"({"additionalProperties":false,"properties":{"data_path":{"description":"Data file, relative to the )"
            R"(project folder.","maxLength":4096,"type":"string"},"reason":{"description":"Why the edge should )"
            R"(exist: who pays you, and why it should last.","maxLength":2000,"minLength":20,"type":"string"},)"
            R"("title":{"description":"The idea in a few words.","maxLength":120,"minLength":1,"type":"string"}},)"
            R"("required":["data_path","title","reason"],"type":"object"})");
  EXPECT_EQ(schema_of("lab_export"),
            R"({"additionalProperties":false,"properties":{"language":{"enum":["python","pine","mql5","cpp",)"
            R"("rust","csharp"],"type":"string"},"run":{"description":"A run id from lab_backtest or )"
            R"(lab://journal.","pattern":"^[0-9a-f]{32}$","type":"string"}},"required":["run","language"],)"
            R"("type":"object"})");
  // Only fragments are compared for this schema, so its other parts may change without failing
  // here, but each fragment must appear exactly as written, member order included.
  const std::string backtest = schema_of("lab_backtest");
  EXPECT_NE(backtest.find(R"("costs":{"additionalProperties":false,"description":"Costs in basis points per side )"
                          R"(for this run; default 5 + 5.)"),
            std::string::npos);
  EXPECT_NE(backtest.find(R"("borrow_bps":{"minimum":0,"type":"number"})"), std::string::npos);
  EXPECT_NE(backtest.find(R"("grid":{"description":"Lists of values per parameter; at most 200 combinations.",)"
                          R"("type":"object"})"),
            std::string::npos);
}

TEST(Catalogue, EntriesCarryNoTitleOrOtherHints) {
  for (const auto& t : base()) {
    const auto& entry = t.as_object();
    // The exact count catches a stray member: three in a plain entry, four when annotations is
    // present.
    EXPECT_EQ(entry.size(), entry.contains("annotations") ? 4u : 3u) << t.find("name")->as_string();
    if (const auto* annotations = entry.find("annotations")) {
      EXPECT_EQ(json::write(*annotations), R"({"readOnlyHint":true})");
    }
  }
}

}  // namespace
}  // namespace qv::mcp::tools
