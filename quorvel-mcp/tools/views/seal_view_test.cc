/*
 * Runs seal_view through the shared table check, with "seal" as the input member and "view" as the
 * expected one.
 */
#include "quorvel-mcp/tools/views/seal_view.h"

#include <gtest/gtest.h>

#include "quorvel-mcp/tools/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

TEST(SealView, Table) {
  testing::expect_table("tools/views/testdata/seal_view.json", "seal", "view",
                        [](const json::Value& v) { return seal_view(v); });
}

}  // namespace
}  // namespace qv::mcp::tools
