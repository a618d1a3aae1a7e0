#include "quorvel-engine/export/export_name.h"

#include <gtest/gtest.h>

namespace qv::exports {
namespace {

TEST(ExportName, Slugs) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Strategy #1 (v2)", "my-strategy-1-v2"},
      {"Trend Follow", "trend-follow"},
      {"--!!--", "strategy"},
      {"\xc3\xa9t\xc3\xa9", "t"},
      {"\xd0\xb6\xd0\xb6", "strategy"},
      {std::string(200, 'a'), std::string(48, 'a')},
      {std::string(47, 'a') + " b", std::string(47, 'a')},
      {"a\xc3\xa9\xc3\xa9" "b", "a-b"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(name_slug(name), slug) << name;
}

TEST(ExportName, TheVerdictLineStaysBelowAShebang) {
  EXPECT_EQ(with_verdict("#!/usr/bin/env python3\n# Generated\n", "#"),
            "#!/usr/bin/env python3\n# Quorvel verdict: none (exported from IR; no Quorvel run)\n# Generated\n");
  EXPECT_EQ(with_verdict("// Generated\n", "//"),
            "// Quorvel verdict: none (exported from IR; no Quorvel run)\n// Generated\n");
}

}  // namespace
}  // namespace qv::exports
