/*
 * Checks column-name folding, the extension rule, the option-chain refusal and the reuse of
 * columns between backtests. The load tests write real files into a temporary folder and go
 * through load or load_for_run, so gate, parser and stamps take part.
 */
#include "quorvel-engine/data/data_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qv-sys/sha256.h"
#include "testing/cc/temp_dir.h"

namespace qv::lab {
namespace {

// The expected values are what the option-chain lists are matched against, so a change in folding
// here also changes which files are refused.
TEST(NormColumn, LowerCasesAndJoinsTheAlphanumericPieces) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Strike Price", "strike_price"},
      {"strike-price", "strike_price"},
      {"  STRIKE__PRICE  ", "strike_price"},
      {"Implied Vol.", "implied_vol"},
      {"ÉCHÉANCE", "échéance"},  // full Unicode lower-casing
      {"Κλείσιμο", "κλείσιμο"},
      {"iv²", "iv²"},            // other numbers count as digits
      {"", ""},
      {"--", ""},
      {"cp\tflag", "cp_flag"},
  };
  for (auto [name, want] : cases) EXPECT_EQ(norm_column(name), want) << name;
}

TEST(DataNameOk, AcceptsCsvAndParquetInAnyCase) {
  for (std::string_view ok : {"a.csv", "a.CSV", "dir/b.Parquet", "x.y.csv", "./a.csv"})
    EXPECT_TRUE(data_name_ok(ok)) << ok;
  // Only the last extension counts, so "a.csv.gz" fails, and ".csv" is a bare name without an
  // extension.
  for (std::string_view bad : {"a.txt", "a.tsv", "a.pq", ".csv", "a", "a.csv/", "dir/..", "..", "", "a.csv.gz"}) {
    auto refused = data_name_ok(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), RpcError::with_path(-32602, "invalid_params",
                                                   std::string(bad) + ": data must be a .csv or .parquet file", bad));
  }
}

class LoadTest : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // a load opens it. Binary mode keeps the bytes equal to the text that is hashed.
  void put(const std::string& name, std::string_view text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string root() const { return dir.path().string(); }
  testing::TempDir dir;
};

TEST_F(LoadTest, RefusingLoadsRefuseOptionChainsOnly) {
  // "Call Put" is reported and not "Expiry" because it comes first among the file's columns,
  // although "expiry" stands earlier in the marker list.
  put("chain.csv", "date,Strike,Call Put,Expiry,Close\n2024-01-02,100,C,2024-02-16,5\n2024-01-03,100,C,2024-02-16,6\n");
  put("strike.csv", "date,strike_price,close\n2024-01-02,100,5\n2024-01-03,100,6\n");
  put("marker.csv", "date,expiry,close\n2024-01-02,2024-02-16,5\n2024-01-03,2024-02-16,6\n");

  auto refused = load(root(), "chain.csv", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -32031);
  EXPECT_EQ(refused.error().message,
            "chain.csv looks like an option chain (columns Strike, Call Put); Quorvel cannot test option chains yet");
  EXPECT_EQ(json::Value(refused.error().data),
            json::Value(json::Object{{"kind", "options_chain"},
                                     {"path", "chain.csv"},
                                     {"columns", json::Array{"Strike", "Call Put"}}}));
  // The same file loads once the refusal is off, so the failure above came from the column names
  // and not from the data.
  EXPECT_TRUE(load(root(), "chain.csv", false));
  for (const char* alone : {"strike.csv", "marker.csv"}) EXPECT_TRUE(load(root(), alone, true)) << alone;
}

// Only the last extension is cut off, so the inner dot stays in the symbol.
TEST_F(LoadTest, TheStemNamesASingleSymbolAndTheHashIsOfTheBytes) {
  const std::string text = "date,close\n2024-01-02,5\n2024-01-03,6\n";
  put("SPY.daily.csv", text);
  auto loaded = load(root(), "SPY.daily.csv", true);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->dataset.symbols(), std::vector<std::string>{"SPY.daily"});
  EXPECT_EQ(loaded->sha256, sys::sha256_hex(text));
}

TEST_F(LoadTest, ABacktestOfAnUnchangedFileTakesTheColumnsTheLastOneRead) {
  const std::string text = "date,close\n2024-01-02,5\n2024-01-03,6\n";
  put("SPY.csv", text);
  // Only a file that changed a second or more before it was read is left.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  KeptLoad kept;
  auto first = load_for_run(kept, root(), "SPY.csv");
  ASSERT_TRUE(first) << first.error().message;
  auto again = load_for_run(kept, root(), "SPY.csv");
  ASSERT_TRUE(again) << again.error().message;
  // Pointer equality proves the reuse: a second parse would give equal columns at another address.
  EXPECT_EQ(again->loaded.table.get(), first->loaded.table.get()) << "the columns read before, not the file again";
  EXPECT_EQ(again->loaded.sha256, sys::sha256_hex(text));
  EXPECT_EQ(again->loaded.dataset.symbols(), std::vector<std::string>{"SPY"});
  // Columns left by a backtest carry no quality findings; only a read kept by data_load does.
  EXPECT_FALSE(again->findings);

  // One digit differs and the length is the same, so the file's size cannot reveal the change; the
  // stamp's times have to.
  const std::string changed = "date,close\n2024-01-02,5\n2024-01-03,7\n";
  put("SPY.csv", changed);
  auto fresh = load_for_run(kept, root(), "SPY.csv");
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_NE(fresh->loaded.table.get(), first->loaded.table.get()) << "a rewritten file is read again";
  EXPECT_EQ(fresh->loaded.sha256, sys::sha256_hex(changed));
}

}  // namespace
}  // namespace qv::lab
