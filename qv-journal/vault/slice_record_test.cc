/*
 * Pins the exact bytes of a slice record, what its reader accepts and refuses, and the naming of
 * data copies and market words. Most tests start from the fixture's sample_record, write it with
 * record_bytes and either read it back or edit the text before reading. Because the byte string is
 * compared whole, a change to the order, spacing or number format of the members fails here.
 */
#include "qv-journal/vault/slice_record.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-journal/vault/market_tag.h"
#include "qv-journal/vault/vault_fixture.h"
#include "qv-json/reader.h"

namespace qv::vault {
namespace {

using testing::sample_record;

TEST(SliceRecordTest, WritesMembersInOrderAndReadsThemBack) {
  SliceRecord r = sample_record(std::string(32, '1'));
  r.market = MarketTag::crypto;
  r.market_source = MarketSource::user;
  const std::string bytes = record_bytes(r);
  EXPECT_EQ(bytes,
            R"({"v":3,"slice_id":"11111111111111111111111111111111","family_ids":["ffffffffffffffffffffffffffffffff"],)"
            R"("origin":"first_sight","project_hash":")" + std::string(64, 'a') +
                R"(","data_path":"prices/AAPL.CSV","created_ns":1,"data_sha256":")" + std::string(64, 'b') +
                R"(","discovery_sha256":null,"boundary_ns":200,"n_bars":3,"tail_bars":2,)"
                R"("discovery_end":"1970-01-01","tail_start":"1970-01-01","tail_end":"1970-01-01",)"
                R"("periods_per_year":252.0,"series":{"ts_ns":[100,200,300],"ref_returns":[null,0.25,-0.125]},)"
                R"("breaks_at_creation":["tail_in_project"],"market":"crypto","market_source":"user"})");
  // Holds only if the read succeeded and every field is equal, since the expected is compared
  // directly with a record.
  EXPECT_EQ(read_record(bytes), r);

  // The second round fills both optional hashes and takes the integers to their edges. A negative
  // boundary needs a signed path, and UINT64_MAX would not survive a detour through a double or a
  // signed 64-bit integer.
  r.refs_sha256 = std::string(64, 'c');
  r.discovery_sha256 = std::string(64, 'd');
  r.origin = Origin::harness;
  r.boundary_ns = -5;
  r.created_ns = UINT64_MAX;
  auto back = read_record(record_bytes(r) + " \t\r\n  ");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, r) << "padding white space after the object is allowed";
}

// Writing is lossy here: NaN and infinity both come back as nullopt. Only ref_returns is compared,
// because the record read back no longer equals the one written.
TEST(SliceRecordTest, NonFiniteFloatsAreWrittenAsNull) {
  SliceRecord r = sample_record(std::string(32, '1'));
  r.series.ref_returns = {NAN, INFINITY, 1.5};
  auto back = read_record(record_bytes(r));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->series.ref_returns, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 1.5}));
  // periods_per_year is a plain double and a required member, so the null has nothing to turn
  // into, unlike an element of ref_returns.
  r.periods_per_year = NAN;
  EXPECT_FALSE(read_record(record_bytes(r)).has_value()) << "its own reader refuses a null periods_per_year";
}

TEST(SliceRecordTest, ReaderRefusesWhatIsNotExactlyARecord) {
  const std::string good = record_bytes(sample_record(std::string(32, '1')));
  // Edits the first match of `from` in a fresh copy of the good bytes. A pattern that is not found
  // fails the expectation and then makes replace throw, so a case cannot pass by testing the wrong
  // text.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Each case breaks a single rule of an otherwise good record, so a refusal points at that rule.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"extra member", with(R"("v":3,)", R"("v":3,"note":1,)")},
      {"repeated member", with(R"("v":3,)", R"("v":3,"v":3,)")},
      {"missing breaks_at_creation", with(R"("breaks_at_creation":["tail_in_project"],)", "")},
      {"unknown origin", with(R"("first_sight")", R"("First_sight")")},
      {"unknown market", with(R"("market":"unset")", R"("market":"gold")")},
      {"market in capitals", with(R"("market":"unset")", R"("market":"CRYPTO")")},
      {"market object with a value", with(R"("market":"unset")", R"("market":{"crypto":1})")},
      {"market null", with(R"("market":"unset")", R"("market":null)")},
      {"unknown market source", with(R"("market_source":"unset")", R"("market_source":"agent")")},
      {"series with an extra member", with(R"("ref_returns")", R"("x":[],"ref_returns")")},
      {"version above u32", with(R"("v":3,)", R"("v":4294967296,)")},
      {"text after the object", good + " x"},
      {"two objects", good + good},
  };
  for (const auto& [what, text] : bad) EXPECT_FALSE(read_record(text).has_value()) << what;

  // Both market members may be missing together, and the record then carries the unset defaults.
  // That differs from a null market, which is refused above.
  auto plain = read_record(with(R"(,"market":"unset","market_source":"unset")", ""));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->market, MarketTag::unset);
  EXPECT_EQ(plain->market_source, MarketSource::unset);
  // A tag may also be written as an object whose one key is the word and whose value is null.
  auto object_form = read_record(with(R"("market":"unset")", R"("market":{"nse_futures":null})"));
  ASSERT_TRUE(object_form.has_value()) << object_form.error();
  EXPECT_EQ(object_form->market, MarketTag::nse_futures);
}

// The two optional hashes spell absence differently, one by a missing key and the other by null,
// and the bytes depend on which is used.
TEST(SliceRecordTest, AbsentRefsHashIsLeftOutAndAbsentDiscoveryHashIsNull) {
  const std::string bytes = record_bytes(sample_record(std::string(32, '1')));
  EXPECT_EQ(bytes.find("refs_sha256"), std::string::npos);
  EXPECT_NE(bytes.find(R"("discovery_sha256":null)"), std::string::npos);
}

// The cases cover a dot in a directory, a leading dot, two dots, a trailing dot and an extension
// that is not UTF-8.
TEST(SliceRecordTest, DataNameTakesTheLowercasedExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prices/AAPL.CSV", "data.csv"}, {"x.parquet", "data.parquet"}, {"noext", "data.csv"},
      {".hidden", "data.csv"},         {"a/..", "data.csv"},           {"name.", "data."},
      {"a.b.TSV", "data.tsv"},         {"dir.d/file", "data.csv"},     {"x.\xff", "data.csv"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(data_name(path), name) << path;
}

TEST(MarketTagTest, ReadsTheWordOrAOneMemberObject) {
  // The parse result is dereferenced unchecked, so each text passed in must be valid JSON. The bad
  // texts below are valid JSON too, which means that read_market itself refuses them.
  auto market = [](std::string_view text) { return read_market(*json::read(text)); };
  EXPECT_EQ(market(R"("nse_futures")"), MarketTag::nse_futures);
  // Pins the numeric value of the enumerator as well as its word, so reordering the tags fails
  // here.
  EXPECT_EQ(static_cast<int>(*market(R"({"nse_futures":null})")), 6);
  for (const char* bad : {R"("NSE_FUTURES")", R"({"nse_futures":1})", R"({"crypto":null,"fx":null})", "{}", "1",
                          "null", R"(["crypto"])"})
    EXPECT_FALSE(market(bad).has_value()) << bad;
  auto source = read_market_source(*json::read(R"("harness")"));
  EXPECT_EQ(static_cast<int>(*source), 2);
  EXPECT_EQ(market_source_word(*source), "harness");
  EXPECT_EQ(market_word(MarketTag::other), "other");
}

}  // namespace
}  // namespace qv::vault
