// Real price files written by the runtime's pandas and read by the data
// layer: a universe and a subset of its symbols, one price series exported
// with other float text, a file and its held-back tail are each tied by the
// same-data links, and the trial floor counts across the tie; two unrelated
// random walks are not tied.
#include <gtest/gtest.h>

#include "qv-data/loaders/load.h"
#include "qv-data/python_oracle.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-journal/ledger/trial_floors.h"
#include "qv-sys/sha256.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriter = R"py(
import os, sys
import numpy as np
import pandas as pd

out = sys.argv[1]
rng = np.random.default_rng(7)
days = pd.date_range("2018-01-01", periods=300, freq="B")
symbols = [f"S{i:03d}" for i in range(500)]
close = 50 * np.exp(np.cumsum(rng.normal(0, 0.015, (300, 500)), axis=0))
volume = rng.integers(1000, 100000, (300, 500))
long = pd.DataFrame({
    "date": np.repeat(days.strftime("%Y-%m-%d"), 500),
    "symbol": np.tile(symbols, 300),
    "close": close.ravel(),
    "volume": volume.ravel(),
})
long.to_csv(os.path.join(out, "universe.csv"), index=False)
long[long["symbol"].isin(symbols[5::10])].to_csv(os.path.join(out, "subset.csv"), index=False)

def walk(seed, n=700):
    r = np.random.default_rng(seed)
    return pd.DataFrame({
        "date": pd.date_range("2010-01-01", periods=n, freq="D").strftime("%Y-%m-%d"),
        "close": 20 * np.exp(np.cumsum(r.normal(0, 0.01, n))),
        "volume": r.integers(1000, 100000, n),
    })

prices = walk(1)
prices.to_csv(os.path.join(out, "export.csv"), index=False)
prices.to_csv(os.path.join(out, "export_short.csv"), index=False, float_format="%.5g")
prices.iloc[:500].to_csv(os.path.join(out, "visible.csv"), index=False)
prices.iloc[500:].to_csv(os.path.join(out, "tail.csv"), index=False)
walk(2).to_csv(os.path.join(out, "walk_a.csv"), index=False)
walk(3).to_csv(os.path.join(out, "walk_b.csv"), index=False)
print("ok")
)py";

// A data file as the backtest's commit hands it over: its bytes' hash and
// the rows of every symbol one after another, coded by symbol.
struct Loaded {
  std::string sha;
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> codes;
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;

  value::Rows rows() const {
    value::Rows r{times, {}, codes};
    for (std::size_t c = 0; c < names.size(); ++c) r.columns.push_back({names[c], columns[c]});
    return r;
  }
};

Loaded load(const fs::path& path) {
  const std::string bytes = testing::read_bytes(path);
  auto data = loaders::load_ohlcv_bytes(bytes, path.string(), {}, loaders::kRowCap, loaders::kColumnCap);
  EXPECT_TRUE(data) << path << ": " << (data ? "" : data.error().message);
  Loaded out{sys::sha256_hex(bytes), {}, {}, {}, {}};
  if (!data) return out;
  std::uint32_t code = 0;
  for (const auto& [symbol, frame] : data->frames) {
    if (out.names.empty())
      for (const auto& [name, values] : frame.columns) {
        out.names.push_back(name);
        out.columns.emplace_back();
      }
    out.times.insert(out.times.end(), frame.index.values.begin(), frame.index.values.end());
    out.codes.insert(out.codes.end(), frame.index.values.size(), code++);
    for (std::size_t c = 0; c < out.names.size(); ++c) {
      const auto* values = frame.column(out.names[c]);
      EXPECT_TRUE(values) << out.names[c];
      if (values) out.columns[c].insert(out.columns[c].end(), values->begin(), values->end());
    }
  }
  return out;
}

TEST(SameDataRealFiles, TiesTheSameDataAndCountsTrialsAcrossTheTie) {
  testing::TempDir dir;
  int status = 0;
  ASSERT_EQ(qv::testing::run_python(dir.path(), kWriter, status), "ok\n") << "status " << status;
  const LedgerStore store(dir / "home" / "ledger");
  auto link = [&](const char* name) {
    const Loaded d = load(dir / name);
    auto linked = store.link_same_data(d.sha, d.rows());
    EXPECT_TRUE(linked) << name << ": " << (linked ? "" : linked.error().display());
    return d.sha;
  };
  auto links = [&](const std::string& sha) { return testing::read_bytes(store.folder() / (sha + ".links")); };

  const std::string universe = link("universe.csv");
  const std::string subset = link("subset.csv");
  EXPECT_EQ(load(dir / "universe.csv").codes.back(), 499u);
  EXPECT_EQ(load(dir / "subset.csv").codes.back(), 49u);
  EXPECT_EQ(links(subset), universe + "\n");

  const std::string exported = link("export.csv");
  const std::string short_text = link("export_short.csv");
  EXPECT_NE(exported, short_text);
  EXPECT_EQ(links(exported), "");
  EXPECT_EQ(links(short_text), exported + "\n");

  // A file and its held-back tail share no row, so they are not tied to
  // each other; each is tied to both exports of all 700 days.
  const std::string visible = link("visible.csv");
  const std::string tail = link("tail.csv");
  const std::string both = std::min(exported, short_text) + "\n" + std::max(exported, short_text) + "\n";
  EXPECT_EQ(links(visible), both);
  EXPECT_EQ(links(tail), both);

  const std::string walk_a = link("walk_a.csv");
  const std::string walk_b = link("walk_b.csv");
  EXPECT_EQ(links(walk_a), "");
  EXPECT_EQ(links(walk_b), "");

  // Trials on the subset count for the universe through the subset's links.
  const Loaded u = load(dir / "universe.csv");
  const Loaded s = load(dir / "subset.csv");
  data_identity::DatasetView uv{u.sha, u.times, {}}, sv{s.sha, s.times, {}};
  for (std::size_t c = 0; c < u.names.size(); ++c) uv.columns.push_back({u.names[c], u.columns[c]});
  for (std::size_t c = 0; c < s.names.size(); ++c) sv.columns.push_back({s.names[c], s.columns[c]});
  ASSERT_TRUE(store.record_tagged(uv, testing::trial(1), {}, {}));
  ASSERT_TRUE(store.record_tagged(sv, testing::trial(1), {}, {}));
  ASSERT_TRUE(store.record_tagged(sv, testing::trial(2), {}, {}));
  EXPECT_EQ(forward::ledger_floor(store.folder(), {universe}).trials, 2u);
  EXPECT_EQ(forward::ledger_floor(store.folder(), {"sha256:" + subset}).trials, 2u);
  EXPECT_EQ(forward::ledger_floor(store.folder(), {walk_a}).trials, 0u);
  EXPECT_EQ(forward::account_trials(store.folder()), 3u);
}

}  // namespace
}  // namespace qv
