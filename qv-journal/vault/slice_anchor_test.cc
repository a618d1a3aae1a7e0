/*
 * Checks on real files what write_slice_anchor stores and what it leaves behind when it refuses,
 * and calls harness_bytes directly for the padding rules. The padded length is not a fixed number:
 * each test builds a record with the longest values by hand and compares its size with the stored
 * bytes.
 */
#include "qv-journal/vault/slice_anchor.h"

#include <gtest/gtest.h>

#include <limits>

#include "qv-journal/vault/vault_fixture.h"
#include "qv-sys/sha256.h"
#include "testing/cc/crash_os.h"

namespace qv::vault {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::mode_of;
using testing::put_file;
using testing::sample_record;

class SliceAnchorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    fs::create_directories(anchors_);
  }
  // Members are initialised in the order they are declared, so tmp_ must stay above the paths
  // built from it.
  testing::TempDir tmp_;
  fs::path folder_ = tmp_ / "slice";
  fs::path anchors_ = tmp_ / "anchors";
  fs::path anchor_ = anchors_ / "id";
};

TEST_F(SliceAnchorTest, FirstSightRecordIsStoredAsVersion3WithItsAnchor) {
  SliceRecord r = sample_record(std::string(32, '1'));
  // A version that is never stored, so the 3 below must have been set by the write and not carried
  // over from the caller.
  r.v = 9;
  auto stored = write_slice_anchor(folder_, anchor_, r, {"x", "y"});
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(stored->v, 3u);
  EXPECT_EQ(stored->family_ids, (std::vector<std::string>{"x", "y"}));
  const std::string bytes = file_text(folder_ / "slice.json");
  EXPECT_EQ(bytes, record_bytes(*stored)) << "no padding for a first-sight record";
  EXPECT_EQ(file_text(anchor_), sys::sha256_hex(bytes)) << "64 hex digits, no line break";
  EXPECT_FALSE(fs::exists(folder_ / "slice.pending"));
  EXPECT_EQ(mode_of(folder_ / "slice.json"), 0600);
}

TEST_F(SliceAnchorTest, HarnessRecordIsPaddedToItsLongestForm) {
  SliceRecord r = sample_record(std::string(32, '2'));
  r.origin = Origin::harness;
  auto stored = write_slice_anchor(folder_, anchor_, r, {});
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(stored->v, 4u);
  const std::string bytes = file_text(folder_ / "slice.json");
  SliceRecord longest = *stored;
  // The first bar is expected to keep its time of 100 and its absent return, because padding
  // starts at the boundary; the two later bars take the longest values.
  longest.series.ts_ns = {100, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
  // The same number that the padding code builds from its bits, written as a decimal.
  longest.series.ref_returns = {std::nullopt, -2.2250738585072014e-308, -2.2250738585072014e-308};
  longest.boundary_ns = std::numeric_limits<std::int64_t>::min();
  longest.tail_start = longest.tail_end = "9999-12-31";
  EXPECT_EQ(bytes.size(), record_bytes(longest).size());
  // The stored bytes are the plain record followed by nothing but spaces.
  EXPECT_EQ(bytes.substr(0, record_bytes(*stored).size()), record_bytes(*stored));
  EXPECT_EQ(bytes.find_first_not_of(' ', record_bytes(*stored).size()), std::string::npos);
  EXPECT_EQ(file_text(anchor_), sys::sha256_hex(bytes)) << "the anchor covers the padding";
  // The trailing spaces don't disturb reading the record back.
  EXPECT_EQ(read_record(bytes), *stored);
}

TEST_F(SliceAnchorTest, PaddingChangesOnlyIndexesBelowTheShorterSeries) {
  SliceRecord r = sample_record(std::string(32, '3'));
  r.origin = Origin::harness;
  r.v = 4;
  // Three times against one return gives a common length of 1, so the times 200 and 300 are out of
  // the padding's reach. The expected record keeps 100 and 0.5 as well, since that bar lies before
  // the boundary.
  r.series = {{100, 200, 300}, {0.5}};
  auto padded = harness_bytes(r);
  ASSERT_TRUE(padded.has_value());
  SliceRecord longest = r;
  // The boundary and both tail dates are padded whatever the series hold.
  longest.boundary_ns = std::numeric_limits<std::int64_t>::min();
  longest.tail_start = longest.tail_end = "9999-12-31";
  EXPECT_EQ(padded->size(), record_bytes(longest).size()) << "times past the shorter length stay as they are";

  // Already at its longest: stored without a single space.
  SliceRecord full = longest;
  // The boundary is already the lowest value, so this bar counts as held back and is replaced by
  // the very same values: the padding comes to 0.
  full.series = {{std::numeric_limits<std::int64_t>::min()}, {-2.2250738585072014e-308}};
  auto same = harness_bytes(full);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, record_bytes(full));

  // No time or return is longer than the padding values, but a tail date
  // text longer than "9999-12-31" makes the record outgrow its padded copy.
  SliceRecord longer = r;
  // This text has 35 characters against 10 in the padded copy. The 25 lost are more than the 19 at
  // most that boundary_ns can gain, so the copy ends up shorter than the record.
  longer.tail_end = "2024-01-01T00:00:00.000000000+00:00";
  auto refused = harness_bytes(longer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), internal("a harness slice record is longer than its padded length"));
}

TEST_F(SliceAnchorTest, SomethingAtTheAnchorPathRefusesBeforeAnythingIsWritten) {
  // The dangling link is the telling case: a check that follows links would find nothing there and
  // go on.
  const std::vector<std::pair<std::string, std::function<void()>>> occupants = {
      {"file", [&] { put_file(anchor_, "x"); }},
      {"folder", [&] { fs::create_directory(anchor_); }},
      {"dangling link", [&] { fs::create_symlink(tmp_ / "nowhere", anchor_); }},
  };
  for (const auto& [what, place] : occupants) {
    place();
    auto stored = write_slice_anchor(folder_, anchor_, sample_record(std::string(32, '4')), {});
    ASSERT_FALSE(stored.has_value()) << what;
    EXPECT_EQ(stored.error(), internal("a slice anchor already exists for a new slice id")) << what;
    // The anchor path is tested before the pending file is made, so a refusal leaves the slice
    // folder as it was.
    EXPECT_FALSE(fs::exists(folder_ / "slice.pending")) << what;
    // Frees the path for the next occupant; a link is removed itself, not its target.
    fs::remove_all(anchor_);
  }
}

TEST_F(SliceAnchorTest, LeftoverPendingRecordFailsWithTheFileExistsError) {
  put_file(folder_ / "slice.pending", "old");
  auto stored = write_slice_anchor(folder_, anchor_, sample_record(std::string(32, '5')), {});
  ASSERT_FALSE(stored.has_value());
  // Error 17 is EEXIST, from the exclusive create of the pending file.
  EXPECT_EQ(stored.error(), internal("File exists (os error 17)"));
  // The old bytes are neither overwritten nor removed, so the same write would fail again.
  EXPECT_EQ(file_text(folder_ / "slice.pending"), "old");
  // The anchor comes after the pending file, so this failure leaves none.
  EXPECT_FALSE(fs::exists(anchor_));
}

}  // namespace
}  // namespace qv::vault
