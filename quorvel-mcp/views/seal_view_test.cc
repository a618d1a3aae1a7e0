/*
 * Runs seal_view over a stored table and compares each result with the expected view in canonical
 * text.
 */
#include "quorvel-mcp/views/seal_view.h"

#include <gtest/gtest.h>

#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

TEST(SealView, Table) {
  testing::expect_table("views/testdata/seal_view.json", "seal", "view",
                        [](const json::Value& v) { return seal_view(v); });
}

}  // namespace
}  // namespace qv::mcp::tools
