/*
 * Checks that the embedded page equals its source file and has one place for card data.
 */
#include "qv-card-page/card_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qv::card {
namespace {

TEST(PageTemplate, IsTheStoredFileByteForByteWithOneDataMarker) {
  // Binary mode keeps line endings as stored.
  std::ifstream in(QV_CARD_PAGE_SOURCE, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(page_template(), stored);
  const std::string_view marker = "/*QN_CARD_DATA*/null";
  const auto at = page_template().find(marker);
  ASSERT_NE(at, std::string_view::npos);
  // Searching on from the next byte rules out a second marker.
  EXPECT_EQ(page_template().find(marker, at + 1), std::string_view::npos);
}

}  // namespace
}  // namespace qv::card
