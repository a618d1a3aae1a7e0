// The frame a strategy receives, compared value for value with the engine's
// loader over files written by pandas, pyarrow and polars, and the weights
// of `df[[...]] * 0 + w` checked against the loader's bar times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-data/loaders/load.h"
#include "qv-json/reader.h"
#include "qv-py/run/parent/run_fixture.h"
#include "qv-py/run/parent/run_strategy.h"
#include "qv-py/run/weights/read_weights.h"
#include "testing/cc/temp_dir.h"

namespace qv::input {
namespace {

namespace fs = std::filesystem;

// Prints what it was given as one JSON line and returns zero-plus-w weights.
constexpr const char* kDescribe = R"(import json
import math
import pandas as pd

def _cell(v):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return None
    if isinstance(v, bool):
        return v
    if isinstance(v, (int, float)):
        return float(v)
    return str(v)

def strategy(df):
    idx = df.index
    print(json.dumps({
        "kind": type(idx).__name__, "dtype": str(idx.dtype), "name": idx.name,
        "tz": None if idx.tz is None else str(idx.tz),
        "ns": [int(v) for v in idx.asi8],
        "columns": {str(c): [_cell(v) for v in df[c].tolist()] for c in df.columns},
    }))
    numeric = [c for c in df.columns
               if pd.api.types.is_numeric_dtype(df[c]) and not pd.api.types.is_bool_dtype(df[c])]
    return df[numeric] * 0 + 0.25
)";

// A cell as the strategy printed it: a number, a text, or none (NaN, null).
struct Cell {
  // At most one of the two is set. Booleans are held as the number 1 or 0.
  std::optional<double> number;
  std::optional<std::string> text;
};

// The JSON line printed by `kDescribe`, parsed. `tz` is none for a naive index, and each column
// has one cell for each entry of `ns`, in the same row order.
struct Seen {
  std::string kind, dtype;
  std::optional<std::string> name, tz;
  std::vector<std::int64_t> ns;
  std::map<std::string, std::vector<Cell>> columns;
};

// Reads the first line only, or the whole text when it has no line feed. Text that is not JSON
// records a failure and gives an empty result, since gtest's ASSERT macros cannot be used in a
// function that returns a value.
Seen parse_seen(const std::string& out) {
  auto v = json::read(out.substr(0, out.find('\n')));
  EXPECT_TRUE(v) << out;
  Seen s;
  if (!v) return s;
  // A member that is absent, null or no string gives none, which is how a naive index's null `tz`
  // arrives.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const json::Value* m = v->find(key);
    return m && m->is_string() ? std::optional(m->as_string()) : std::nullopt;
  };
  s.kind = text("kind").value_or("");
  s.dtype = text("dtype").value_or("");
  s.name = text("name");
  s.tz = text("tz");
  // Present-day times in nanoseconds are far above 2^53, so they are read as integers; a double
  // would round them.
  for (const auto& n : v->find("ns")->as_array()) s.ns.push_back(n.as_int64());
  for (const auto& [name, cells] : v->find("columns")->as_object()) {
    // Creates the entry even for a column without cells, so its name is still known.
    auto& column = s.columns[name];
    for (const auto& c : cells.as_array()) {
      // A null matches none of the branches and leaves the cell empty.
      Cell cell;
      if (c.is_string()) cell.text = c.as_string();
      else if (c.is_bool()) cell.number = c.as_bool() ? 1.0 : 0.0;
      else if (c.is_number()) cell.number = c.is_integer() ? static_cast<double>(c.as_int64()) : c.as_double();
      column.push_back(cell);
    }
  }
  return s;
}

// Opened in binary so that the loader gets the bytes unchanged; a file that cannot be opened gives
// an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares without a tolerance: Python prints a float with enough digits to read the same double
// back. NaN equals nothing, itself included, so it is expected as an empty cell, the form
// `kDescribe` gives it.
void expect_values(const std::vector<Cell>& seen, const std::vector<double>& loaded, const std::string& what) {
  ASSERT_EQ(seen.size(), loaded.size()) << what;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    if (std::isnan(loaded[i]))
      EXPECT_FALSE(seen[i].number || seen[i].text) << what << " row " << i;
    else
      EXPECT_EQ(seen[i].number, std::optional(loaded[i])) << what << " row " << i;
  }
}

// `at` throws for a row beyond the column, where plain indexing would read past its end.
std::vector<Cell> pick(const std::vector<Cell>& cells, const std::vector<std::size_t>& rows) {
  std::vector<Cell> out;
  for (auto r : rows) out.push_back(cells.at(r));
  return out;
}

// The strategy's frame against the loader's dataset: index type, name, zone
// and values; each symbol's rows; each price column the loader reads.
void expect_loader_reading(const Seen& seen, const Dataset& d) {
  EXPECT_EQ(seen.kind, "DatetimeIndex");
  // The prefix stops before the bracket or comma, so `datetime64[ns]` and `datetime64[ns,
  // Asia/Kolkata]` both pass; the zone itself is compared below.
  EXPECT_TRUE(seen.dtype.starts_with("datetime64[ns")) << seen.dtype;
  EXPECT_EQ(seen.name, std::optional(*loaders::role(d.meta.roles, "time")));
  std::vector<std::optional<Tz>> zones;
  for (const auto& [symbol, f] : d.frames) zones.push_back(f.index.tz);
  auto zone = frame::common_zone(zones);
  // Two layers: the outer result must have succeeded, and the optional inside it is empty when the
  // times are naive.
  ASSERT_TRUE(zone);
  EXPECT_EQ(seen.tz, *zone ? std::optional((*zone)->name()) : std::nullopt);

  // In the wide layout each column is named after its symbol and holds its closes, so one index,
  // taken from the first frame, stands for all of them.
  if (d.meta.layout == "wide") {
    EXPECT_EQ(seen.ns, d.frames.front().second.index.values);
    for (const auto& [symbol, f] : d.frames) expect_values(seen.columns.at(symbol), *f.column("close"), symbol);
    return;
  }
  // Row numbers by symbol, in file order. For a symbol column of AAA, AAA, BBB, BBB this gives AAA
  // rows 0 and 1, and BBB rows 2 and 3.
  std::map<std::string, std::vector<std::size_t>> rows_of;
  if (d.meta.layout == "long") {
    const auto& symbols = seen.columns.at(*loaders::role(d.meta.roles, "symbol"));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      ASSERT_TRUE(symbols[i].text) << "row " << i << " has no symbol text";
      rows_of[*symbols[i].text].push_back(i);
    }
  } else {
    // With neither layout there is one frame to compare, and all rows go to its symbol.
    for (std::size_t i = 0; i < seen.ns.size(); ++i) rows_of[d.frames.front().first].push_back(i);
  }
  // Catches a symbol that only the strategy saw; one that only the loader saw makes `rows_of.at`
  // throw below.
  ASSERT_EQ(rows_of.size(), d.frames.size());
  for (const auto& [symbol, f] : d.frames) {
    const auto& rows = rows_of.at(symbol);
    std::vector<std::int64_t> ns;
    for (auto r : rows) ns.push_back(seen.ns[r]);
    EXPECT_EQ(ns, f.index.values) << symbol;
    // `roles` pairs the loader's field name with the header in the file: the strategy's column is
    // looked up by header, the loader's by field. Time and symbol were compared above through the
    // index and the grouping.
    for (const auto& [field, header] : d.meta.roles) {
      if (field == "time" || field == "symbol") continue;
      expect_values(pick(seen.columns.at(header), rows), *f.column(field), symbol + " " + field);
    }
  }
}

// The weights sit on the strategy's own index, which is the loader's: each
// weight time is a bar time, and zoned and naive indexes do not meet.
void expect_aligned(const weights::Weights& w, const Seen& seen, const Dataset& d) {
  EXPECT_EQ(w.times, seen.ns);
  // The bar times of all symbols together, since in a long file a weight's time need only belong
  // to one of them.
  std::set<std::int64_t> bars;
  for (const auto& [symbol, f] : d.frames) bars.insert(f.index.values.begin(), f.index.values.end());
  for (auto t : w.times) EXPECT_TRUE(bars.count(t)) << t << " is no bar time";
  // Compares only whether there is a zone, not which one.
  EXPECT_EQ(w.zone.has_value(), d.frames.front().second.index.tz.has_value());
  ASSERT_FALSE(w.names.empty());
  bool any = false;
  for (const auto& column : w.columns)
    for (double v : column) {
      // A missing price stays NaN through `* 0 + 0.25`, so its weight is NaN too; any other price
      // gives exactly 0.25.
      if (std::isnan(v)) continue;
      EXPECT_EQ(v, 0.25);
      any = true;
    }
  // Without this, weights that were all NaN would pass with no value compared.
  EXPECT_TRUE(any);
}

// Runs strategies over a corpus of data files that is written once for the whole suite and only
// read by the tests. Each test has a project folder of its own, into which `run` copies the file
// it needs, so the corpus stays unchanged. Expected values come from `loader`, which reads the
// same corpus file directly.
class StrategyInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpus_ = new qv::testing::TempDir();
    const fs::path scripts = fs::path(QV_SOURCE_DIR) / "qv-py/run/input/testdata";
    const std::string runtime = (fs::path(QV_RUNTIME_DIR) / "bin/python3.11").string();
    // The environment must set `QV_BUILD_DIR`, because a path cannot be built from the null that
    // `getenv` returns otherwise.
    const std::string reference = (fs::path(std::getenv("QV_BUILD_DIR")) / "python-test/bin/python3.11").string();
    // Two interpreters fill the same folder, each with its own script. `-B` keeps Python from
    // writing bytecode caches beside the scripts in the source tree.
    for (auto [python, script] : {std::pair{runtime, "corpus_runtime.py"}, std::pair{reference, "corpus_polars.py"}}) {
      std::string cmd = python + " -B " + (scripts / script).string() + " " + corpus_->path().string();
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  static void TearDownTestSuite() {
    delete corpus_;
    corpus_ = nullptr;
  }

  std::expected<parent::RunOutput, RunError> run(const std::string& name, protocol::InputKind input,
                                                 const std::string& source, const std::string& entry = "strategy") {
    // Overwrites, so a test may run the same file more than once in its folder.
    fs::copy_file(corpus_->path() / name, root_ / name, fs::copy_options::overwrite_existing);
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the worker starts.
    std::ofstream(root_ / "s.py") << source;
    auto spec = parent::testing::project_run(root_, "s.py", std::chrono::seconds(120));
    // Relative to the project folder, where the copy was just placed.
    spec.data_path = name;
    spec.input = input;
    spec.entry = entry;
    return parent::run_strategy(std::nullopt, parent::testing::worker_command(), parent::testing::test_runtime(),
                                spec, {}, [](std::string_view) {});
  }

  // Uses the same options and the same row and column caps as `load_data`, so a difference in the
  // results cannot come from the settings.
  static DataResult<loaders::TableLoad> loader(const std::string& name) {
    return loaders::load_table_bytes(read_bytes(corpus_->path() / name), name, loaders::LoadOptions{},
                                     loaders::kRowCap, loaders::kColumnCap);
  }

  static qv::testing::TempDir* corpus_;
  // Must be declared before `root_`, whose initialiser reads its path.
  qv::testing::TempDir dir_;
  fs::path root_ = dir_.path();
};

qv::testing::TempDir* StrategyInput::corpus_ = nullptr;

TEST_F(StrategyInput, FrameIsTheLoadersReadingAndWeightsAlignOnIt) {
  // Each file with the layout the loader should find in it. The layout decides which branch of
  // `expect_loader_reading` makes the comparison, so it is asserted before the run.
  const std::pair<const char*, const char*> files[] = {
      {"pandas_index_naive.parquet", "single"},    {"pandas_index_utc.parquet", "single"},
      {"pandas_index_newyork.parquet", "single"},  {"pandas_index_kolkata.parquet", "single"},
      {"pandas_multiindex_long.parquet", "long"},  {"pandas_wide.parquet", "wide"},
      {"pandas_categorical_long.parquet", "long"}, {"epoch_seconds.csv", "single"},
      {"epoch_milliseconds.parquet", "single"},    {"yyyymmdd.csv", "single"},
      {"dayfirst_slash.csv", "single"},            {"dayfirst_dot.csv", "single"},
      {"offset_newyork.csv", "single"},            {"offset_kolkata.csv", "single"},
      {"semicolon.csv", "single"},                 {"pyarrow_dictionary_long.parquet", "long"},
      {"long_with_gaps.csv", "long"},              {"trade_date.csv", "single"},
      {"polars_categorical_long.parquet", "long"}, {"polars_newyork.parquet", "single"},
      {"polars_wide.csv", "wide"},
  };
  for (const auto& [name, layout] : files) {
    SCOPED_TRACE(name);
    auto loaded = loader(name);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->dataset.meta.layout, layout);
    auto out = run(name, protocol::InputKind::pandas, kDescribe);
    ASSERT_TRUE(out) << out.error().text() << "\n" << out.error().traceback << out.error().stderr_text;
    // The strategy runs in a worker process, so what it received can only be seen in what it
    // printed.
    Seen seen = parse_seen(out->stdout_text);
    expect_loader_reading(seen, loaded->dataset);
    auto w = weights::read_weights(out->weights_path);
    ASSERT_TRUE(w) << w.error();
    expect_aligned(*w, seen, loaded->dataset);
  }
}

TEST_F(StrategyInput, FilesTheLoaderRefusesAreRefusedWithItsMessage) {
  for (const char* name : {"dayfirst_ambiguous.csv", "pandas_index_unnamed.parquet"}) {
    SCOPED_TRACE(name);
    // The loader is asked first and its message becomes the expected one, so a reworded refusal
    // needs no change here.
    auto loaded = loader(name);
    ASSERT_FALSE(loaded);
    auto out = run(name, protocol::InputKind::pandas, kDescribe);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), RunError::Kind::DataError);
    EXPECT_EQ(out.error().message, loaded.error().message);
  }
}

TEST_F(StrategyInput, ArrowInputIsTheSameTableTimeColumnFirst) {
  auto out = run("long_with_gaps.csv", protocol::InputKind::arrow,
                 "import pyarrow as pa\n"
                 "def strategy(t):\n"
                 "    print([f'{f.name}:{f.type}' for f in t.schema])\n"
                 "    print(t.column('ticker').to_pylist(), t.column('note').to_pylist())\n"
                 "    return pa.table({'date': t.column('date'), 'AAA': [0.5] * t.num_rows})\n");
  ASSERT_TRUE(out) << out.error().text() << "\n" << out.error().traceback;
  // The time column leads and has no zone, and the empty note of the second row arrives as None.
  EXPECT_EQ(out->stdout_text,
            "['date:timestamp[ns]', 'ticker:string', 'close:double', 'note:string']\n"
            "['AAA', 'AAA', 'BBB', 'BBB'] ['b', None, 'c', 'd']\n");
  // Counts the rows of the table, two for each of the two tickers.
  EXPECT_EQ(out->input_rows, 4u);
}

TEST_F(StrategyInput, PerBarEntryGetsTheLoadersBarsAndStampsTheirTimes) {
  // Prints one line for each call: the index type first, then the times of the rows it was given.
  const std::string source =
      "def on_bar(state, bar):\n"
      "    print(str(bar.index.dtype), *[int(v) for v in bar.index.asi8])\n"
      "    return {'w': 1.0}\n";
  for (const char* name : {"offset_kolkata.csv", "long_with_gaps.csv", "epoch_seconds.csv",
                           "pandas_index_newyork.parquet", "dayfirst_dot.csv"}) {
    SCOPED_TRACE(name);
    auto loaded = loader(name);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // A set sorts the times and drops duplicates: two symbols with a row at the same time make one
    // bar.
    std::set<std::int64_t> bars;
    for (const auto& [symbol, f] : loaded->dataset.frames) bars.insert(f.index.values.begin(), f.index.values.end());
    const auto& zone = loaded->dataset.frames.front().second.index.tz;

    auto out = run(name, protocol::InputKind::pandas, source, "on_bar");
    ASSERT_TRUE(out) << out.error().text() << "\n" << out.error().traceback;
    auto w = weights::read_weights(out->weights_path);
    ASSERT_TRUE(w) << w.error();
    // One row of weights for each distinct bar time, in ascending order, although the strategy
    // returns no times itself.
    EXPECT_EQ(w->times, std::vector<std::int64_t>(bars.begin(), bars.end()));
    EXPECT_EQ(w->zone.has_value(), zone.has_value());
    // Each call saw one bar: its rows all on that bar's time, in the loader's zone.
    std::istringstream lines(out->stdout_text);
    std::string line;
    auto bar = bars.begin();
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string dtype;
      words >> dtype;
      // Reading by words ends the type at its first space, so a zoned index gives `datetime64[ns,`
      // and a naive one `datetime64[ns]`.
      EXPECT_EQ(dtype.starts_with("datetime64[ns,"), zone.has_value()) << dtype;
      std::int64_t t;
      // Stops the test when there are more calls than bars, before the end iterator would be
      // dereferenced.
      ASSERT_NE(bar, bars.end());
      while (words >> t) EXPECT_EQ(t, *bar);
      ++bar;
    }
    // Fails when the strategy was called for fewer bars than the loader has.
    EXPECT_EQ(bar, bars.end());
  }
}

}  // namespace
}  // namespace qv::input
