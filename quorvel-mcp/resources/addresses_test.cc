/*
 * Pins the exact edges of both address parsers: the first and last value accepted, and the near
 * misses around them. The functions are pure, so the cases need no setup and their order has no
 * meaning.
 */
#include "quorvel-mcp/resources/addresses.h"

#include <gtest/gtest.h>

namespace qv::mcp::resources {
namespace {

TEST(ResourceAddresses, JournalPages) {
  struct Case {
    std::string_view uri;
    std::optional<std::uint32_t> page;
  };
  // An empty `{}` means the address is refused. 0002 is page 2, since leading zeros are allowed
  // within the seven digits.
  const Case cases[] = {
      {"lab://journal?page=1", 1},         {"lab://journal?page=0002", 2}, {"lab://journal?page=1000000", 1000000},
      {"lab://journal?page=0", {}},        {"lab://journal?page=1000001", {}}, {"lab://journal?page=+2", {}},
      {"lab://journal?page=12345678", {}}, {"lab://journal?page=", {}},    {"lab://journal?page=2 ", {}},
      {"lab://journal", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(journal_page(c.uri), c.page) << c.uri;
}

TEST(ResourceAddresses, RunIds) {
  const std::string id(32, 'c');
  EXPECT_EQ(run_of("lab://runs/" + id + "/report", "/report"), id);
  EXPECT_EQ(run_of("lab://runs/" + id + "/card", "/card"), id);
  EXPECT_FALSE(run_of("lab://runs/" + id + "/card", "/report"));
  EXPECT_FALSE(run_of("lab://runs/" + std::string(32, 'C') + "/report", "/report"));
  EXPECT_FALSE(run_of("lab://runs/" + std::string(31, 'c') + "/report", "/report"));
  // The address still holds "/report", but it must end there, so a trailing slash is refused.
  EXPECT_FALSE(run_of("lab://runs/" + id + "/report/", "/report"));
  EXPECT_FALSE(run_of("lab://runs/" + id + "x/report", "/report"));
}

}  // namespace
}  // namespace qv::mcp::resources
