/*
 * Builds a small dataset by hand and checks the reference blocks made from it: their order, where
 * each begins in the shared times, and their values.
 */
#include "quorvel-engine/confirm/dataset_refs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::vault {
namespace {

frame::Frame frame_of(std::vector<std::int64_t> times, frame::Ordered<std::vector<double>> columns) {
  frame::Frame f;
  f.index.values = std::move(times);
  f.columns = std::move(columns);
  return f;
}

TEST(DatasetRefsTest, EachSymbolGetsItsBlockInTheDatasetsOrder) {
  Dataset ds;
  // Closes of 1, e^0.5 and e^1.5 give log steps of 0.5 and 1.0; the first bar has no earlier
  // close, so NaN is expected. ZZZ goes in before AAA so that sorting by name would fail the test.
  ds.frames.emplace_back("ZZZ", frame_of({1, 2, 3}, {{"volume", {5, 6, 7}}, {"close", {1, std::exp(0.5), std::exp(1.5)}}}));
  ds.frames.emplace_back("AAA", frame_of({3}, {{"close", {4}}}));
  const std::vector<std::int64_t> times = {1, 2, 3};
  auto refs = refs_of_dataset(ds, times);
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(refs->times, times);
  ASSERT_EQ(refs->refs.size(), 2u);
  EXPECT_EQ(refs->refs[0].start, 0u);
  ASSERT_EQ(refs->refs[0].values.size(), 3u);
  EXPECT_TRUE(std::isnan(refs->refs[0].values[0]));
  EXPECT_NEAR(refs->refs[0].values[1], 0.5, 1e-6) << "the close column, not the first one";
  EXPECT_NEAR(refs->refs[0].values[2], 1.0, 1e-6);
  EXPECT_EQ(refs->refs[1].start, 2u) << "the second symbol's bars begin at the last time";
  EXPECT_EQ(refs->refs[1].values.size(), 1u);
  EXPECT_FALSE(refs_of_dataset(Dataset{}, times).has_value());
}

}  // namespace
}  // namespace qv::vault
