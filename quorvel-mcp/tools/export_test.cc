/*
 * Compares export_path with expected texts for paths below, beside, outside and equal to one root.
 */
#include "quorvel-mcp/tools/export.h"

#include <gtest/gtest.h>

namespace qv::mcp::tools {
namespace {

// An invalid byte becomes U+FFFD, and a newline is shown as an escape, which keeps the path on one
// line.
TEST(ExportPath, RelativeOnlyBelowTheRootByWholeComponents) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/work/p/exports/x.py", "exports/x.py"},
      {"/work/pp/exports/x.py", "/work/pp/exports/x.py"},
      {"/elsewhere/x.py", "/elsewhere/x.py"},
      {"/work/p", "/work/p"},
      {"/work/p/exports/\xff.py", "exports/\xEF\xBF\xBD.py"},
      {"/work/p/exports/a\nb.py", "exports/a\\u{000a}b.py"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(export_path("/work/p", path), json::Value(shown)) << path;
}

}  // namespace
}  // namespace qv::mcp::tools
