// The strategy's table from the engine's load, and the engine side's reading
// of a run's data file.
#include "qv-py/run/input/strategy_table.h"

#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <tuple>

#include "qv-py/run/input/loaded_data.h"
#include "qv-py/run/parent/run_inputs.h"
#include "qv-sys/sha256.h"
#include "testing/cc/temp_dir.h"

namespace qv::input {
namespace {

DataResult<std::shared_ptr<arrow::Table>> table_of(const std::string& csv) {
  auto loaded = loaders::load_table_bytes(csv, "prices.csv", loaders::LoadOptions{}, loaders::kRowCap,
                                          loaders::kColumnCap);
  if (!loaded) return std::unexpected(loaded.error());
  return strategy_table(*loaded);
}

std::string schema_text(const arrow::Table& t) {
  std::string out;
  for (const auto& f : t.schema()->fields()) out += (out.empty() ? "" : ", ") + f->name() + ":" + f->type()->ToString();
  return out;
}

TEST(StrategyTable, TimeFirstLoaderColumnsAsReadOthersAsTheFileHasThem) {
  struct Case {
    const char* csv;
    const char* schema;
  };
  const Case cases[] = {
      // One symbol: prices and volume are the loader's floats; other columns keep their kind.
      {"close,Date,volume,trades,flag,note\n1,2024-01-02,5,7,True,a\n2,2024-01-03,6,8,,\n",
       "Date:timestamp[ns], close:double, volume:double, trades:int64, flag:bool, note:string"},
      // A price matrix: every symbol a float column, a column without numbers as it stands.
      {"AAA,date,BBB,empty\n1,2024-01-02,3,\n2,2024-01-03,4,\n",
       "date:timestamp[ns], AAA:double, BBB:double, empty:double"},
      // Epoch seconds are UTC instants.
      {"timestamp,close\n1704153600,1\n1704240000,2\n", "timestamp:timestamp[ns, tz=UTC], close:double"},
      // One fixed offset is kept as that offset.
      {"datetime,close\n2024-01-02 09:15:00+05:30,1\n", "datetime:timestamp[ns, tz=+05:30], close:double"},
      // Symbols whose offsets differ share UTC, as lined-up prices do.
      {"date,ticker,close\n2024-01-02 09:00:00+01:00,A,1\n2024-01-02 09:00:00+02:00,B,2\n",
       "date:timestamp[ns, tz=UTC], ticker:string, close:double"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    auto t = table_of(c.csv);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(schema_text(**t), c.schema);
    EXPECT_EQ((*t)->schema()->metadata(), nullptr);
  }
}

TEST(StrategyTable, LongRowsWithoutSymbolGoAndTheRestKeepFileOrder) {
  auto t = table_of("date,code,close\n2024-01-03,7,2\n2024-01-02,,9\n2024-01-02,8,1\n2024-01-02,7,x\n");
  ASSERT_TRUE(t) << t.error().message;
  ASSERT_EQ((*t)->num_rows(), 3);
  // Numeric codes are the loader's symbol keys, as text.
  auto code = std::static_pointer_cast<arrow::StringArray>((*t)->GetColumnByName("code")->chunk(0));
  EXPECT_EQ(code->GetString(0), "7");
  EXPECT_EQ(code->GetString(1), "8");
  EXPECT_EQ(code->GetString(2), "7");
  auto close = std::static_pointer_cast<arrow::DoubleArray>((*t)->GetColumnByName("close")->chunk(0));
  EXPECT_EQ(close->Value(0), 2.0);
  EXPECT_EQ(close->Value(1), 1.0);
  EXPECT_TRUE(std::isnan(close->Value(2)));  // the loader's number reading: text is NaN
  auto date = std::static_pointer_cast<arrow::TimestampArray>((*t)->GetColumnByName("date")->chunk(0));
  EXPECT_EQ(date->Value(0), 1704240000000000000);
  EXPECT_EQ(date->Value(1), 1704153600000000000);
}

TEST(StrategyTable, NaiveBesideZonedSymbolsIsRefused) {
  auto t = table_of("date,ticker,close\n2024-01-02 09:00:00+01:00,A,1\n2024-01-02 09:00:00,B,2\n");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "Cannot join tz-naive with tz-aware DatetimeIndex");
}

TEST(LoadedData, WorkerReadsOnlyArrowFiles) {
  for (const char* name : {"p.arrow", "P.ARROW", "d/p.feather", "p.ipc", "s.Arrows"}) EXPECT_TRUE(worker_reads(name)) << name;
  for (const char* name : {"p.csv", "p.parquet", "p.pq", "p.tsv", "arrow", "p.arrow.csv", "p.xlsx"})
    EXPECT_FALSE(worker_reads(name)) << name;
}

TEST(LoadedData, HashOfTheLoadedBytesAndTheLoadersRefusals) {
  qv::testing::TempDir dir;
  const std::string csv = "timestamp,AAA\n2024-01-02,1\n";
  std::ofstream(dir.path() / "p.csv") << csv;
  std::ofstream(dir.path() / "bad.csv") << "date,close\n01/02/2023,1\n";
  parent::RunSpec spec;
  spec.root = dir.path().string();
  spec.data_path = "p.csv";

  auto loaded = load_data(spec);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->sha256, sys::sha256_hex(csv));
  EXPECT_EQ(loaded->table->num_rows(), 1);

  spec.data_sha256 = sys::sha256_hex(csv);
  for (auto& c : *spec.data_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(load_data(spec)) << "the caller's hash is compared in lower case";
  spec.data_sha256 = std::string(64, '0');
  auto changed = load_data(spec);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "could not read data file: OSError: the data file changed after Quorvel read it");

  spec.data_sha256.reset();
  spec.data_path = "bad.csv";
  auto refused = load_data(spec);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), RunError::Kind::DataError);
  EXPECT_EQ(refused.error().exc_type, "ValueError");
  EXPECT_EQ(refused.error().message,
            "Dates like 01/02/2024 could be 1 Feb or 2 Jan; pick day-first or month-first (first date: 01/02/2023).");

  spec.data_path = "gone.csv";
  EXPECT_FALSE(load_data(spec));
}

// A run of the file under the folder, with a memo of its own.
parent::RunSpec memo_spec(const qv::testing::TempDir& dir, const std::string& data_path) {
  parent::RunSpec spec;
  spec.root = dir.path().string();
  spec.data_path = data_path;
  spec.table_memo = std::make_shared<TableMemo>();
  return spec;
}

TEST(LoadedData, AMemoGivesTheSameBytesTheirTableAndParsesChangedOnesAgain) {
  qv::testing::TempDir dir;
  std::ofstream(dir.path() / "p.csv") << "timestamp,AAA\n2024-01-02,1\n";
  std::ofstream(dir.path() / "q.csv") << "timestamp,AAA\n2024-01-02,1\n";
  parent::RunSpec spec = memo_spec(dir, "p.csv");

  auto first = load_data(spec);
  ASSERT_TRUE(first) << first.error().text();
  auto again = load_data(spec);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->table, first->table) << "the same bytes are not parsed again";

  spec.data_path = "q.csv";
  auto other = load_data(spec);
  ASSERT_TRUE(other);
  EXPECT_NE(other->table, first->table) << "the same bytes under another path are parsed";

  spec.data_path = "p.csv";
  std::ofstream(dir.path() / "p.csv") << "timestamp,AAA\n2024-01-02,1\n2024-01-03,2\n";
  auto changed = load_data(spec);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->table->num_rows(), 2);
  spec.data_sha256 = first->sha256;
  EXPECT_FALSE(load_data(spec)) << "the approved hash is still checked first";
}

// The bytes a run writes for the worker: an Arrow IPC file of the table,
// made once per table and given again with it by the memo.
TEST(LoadedData, TheWorkerGetsTheTableAsAnIpcFileMadeOncePerTable) {
  qv::testing::TempDir dir;
  std::ofstream(dir.path() / "p.csv") << "timestamp,AAA,BBB\n2024-01-02,1,2\n2024-01-03,3,4\n";
  parent::RunSpec spec = memo_spec(dir, "p.csv");

  auto first = load_data(spec);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(first->file);
  auto reader = arrow::ipc::RecordBatchFileReader::Open(std::make_shared<arrow::io::BufferReader>(first->file));
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  auto read_back = (*reader)->ToTable();
  ASSERT_TRUE(read_back.ok());
  EXPECT_TRUE((*read_back)->Equals(*first->table, true)) << "the file holds exactly the strategy's table";

  auto again = load_data(spec);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->file, first->file) << "the same bytes give the same file";
  EXPECT_EQ(again->sha256, first->sha256);

  std::ofstream(dir.path() / "p.csv") << "timestamp,AAA,BBB\n2024-01-02,1,2\n";
  auto changed = load_data(spec);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->file, first->file);
  EXPECT_EQ(changed->sha256, sys::sha256_hex("timestamp,AAA,BBB\n2024-01-02,1,2\n"));
  EXPECT_EQ(changed->table->num_rows(), 1);

  parent::RunSpec plain = spec;
  plain.table_memo.reset();
  auto unmemoised = load_data(plain);
  ASSERT_TRUE(unmemoised);
  EXPECT_TRUE(unmemoised->file->Equals(*changed->file)) << "with or without a memo, the same bytes";
}

// A request that loaded the file itself seeds the memo with that load: the
// first run makes the table from it, reading its prices in place, and the
// worker's file is byte for byte the file's own parse.
TEST(LoadedData, ASeededMemoGivesTheBytesOfTheFilesOwnParse) {
  struct Case {
    const char* name;
    const char* csv;
    bool in_place;  // the first price column is the dataset's own
  };
  const Case cases[] = {
      {"matrix", "date,AAA,BBB\n2024-01-02,1,3\n2024-01-03,2,\n2024-01-04,2.5,4\n", true},
      {"one symbol", "Date,open,close,volume,note\n2024-01-02,1,1.5,5,a\n2024-01-03,2,2.5,6,\n", true},
      {"long", "date,code,close\n2024-01-03,7,2\n2024-01-02,8,1\n2024-01-02,7,x\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::testing::TempDir dir;
    std::ofstream(dir.path() / "p.csv") << c.csv;
    // As the engine's own load reads it: a one-symbol file is named by its stem.
    loaders::LoadOptions options;
    options.symbol = loaders::stem("p.csv");
    auto loaded = loaders::load_table_bytes(c.csv, "p.csv", options, loaders::kRowCap, loaders::kColumnCap);
    ASSERT_TRUE(loaded) << loaded.error().message;
    auto data = std::make_shared<const Dataset>(loaded->dataset);
    auto table = std::make_shared<const table::Table>(loaded->table);

    parent::RunSpec plain;
    plain.root = dir.path().string();
    plain.data_path = "p.csv";
    auto parsed = load_data(plain);
    ASSERT_TRUE(parsed) << parsed.error().text();

    parent::RunSpec seeded = memo_spec(dir, "p.csv");
    seeded.table_memo->seed("p.csv", sys::sha256_hex(c.csv), table, data);
    auto first = load_data(seeded);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->file->Equals(*parsed->file));
    EXPECT_EQ(first->sha256, parsed->sha256);
    const auto* prices = (*first->table->column(1)->chunk(0)).data()->buffers[1]->data();
    const auto& own = data->frames.front().second.columns.front().second;
    EXPECT_EQ(prices == reinterpret_cast<const std::uint8_t*>(own.data()), c.in_place);
    EXPECT_FALSE(seeded.table_memo->source_table) << "the load is let go once its table is made";
    auto again = load_data(seeded);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->file, first->file);

    // A seed of other bytes is not taken: the file is parsed.
    parent::RunSpec stale = memo_spec(dir, "p.csv");
    stale.table_memo->seed("p.csv", std::string(64, '0'), table, data);
    auto reparsed = load_data(stale);
    ASSERT_TRUE(reparsed);
    EXPECT_TRUE(reparsed->file->Equals(*parsed->file));
    EXPECT_NE(reparsed->table->column(1)->chunk(0)->data()->buffers[1]->data(), prices);
  }
}

constexpr const char* kRequestCsv = "date,close\n2024-01-02,1\n2024-01-03,2\n";

// The file's columns and dataset as a request's own load of p.csv makes them.
std::pair<std::shared_ptr<const table::Table>, std::shared_ptr<const Dataset>> request_read(const std::string& csv) {
  loaders::LoadOptions options;
  options.symbol = loaders::stem("p.csv");
  auto loaded = loaders::load_table_bytes(csv, "p.csv", options, loaders::kRowCap, loaders::kColumnCap);
  if (!loaded) return {};
  return {std::make_shared<const table::Table>(loaded->table), std::make_shared<const Dataset>(loaded->dataset)};
}

// A request's own read, fingerprinted by the request, is what its runs take:
// they open the file neither to check it nor to hash it again, while a plain
// seed is hashed against the file each time.
TEST(LoadedData, ARequestsOwnReadIsTakenWithoutOpeningTheFile) {
  qv::testing::TempDir dir;
  const std::string csv = kRequestCsv;
  auto [table, data] = request_read(csv);
  ASSERT_TRUE(table && data);

  parent::RunSpec spec = memo_spec(dir, "p.csv");
  spec.file = "s.py";
  spec.entry = "strategy";
  spec.timeout = std::chrono::seconds(1);
  spec.data_sha256 = sys::sha256_hex(csv);
  spec.table_memo->seed_read("p.csv", sys::sha256_hex(csv), table, data);
  // No file at all: nothing may open it.
  EXPECT_TRUE(parent::check_inputs(spec)) << "the data was checked when the request read it";
  for (int run = 0; run < 2; ++run) {
    auto got = load_data(spec);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->sha256, sys::sha256_hex(csv));
    EXPECT_EQ(got->table->num_rows(), 2);
  }

  parent::RunSpec other_path = spec;
  other_path.data_path = "q.csv";
  EXPECT_FALSE(parent::check_inputs(other_path));
  parent::RunSpec other_bytes = spec;
  other_bytes.data_sha256 = std::string(64, '0');
  EXPECT_FALSE(load_data(other_bytes)) << "a run of other bytes reads the file";
  parent::RunSpec plain = memo_spec(dir, "p.csv");
  plain.table_memo->seed("p.csv", sys::sha256_hex(csv), table, data);
  EXPECT_FALSE(load_data(plain)) << "a plain seed is checked against the file";
}

// The work that waits for the last take runs once, after the memo lets go
// and the last take has let go of its file (handed over), without the
// memo's lock.
TEST(LoadedData, AMemoLetGoAfterItsTakesHoldsNothingOnceTheLastHasItsTable) {
  qv::testing::TempDir dir;
  const std::string csv = kRequestCsv;
  auto [table, data] = request_read(csv);
  ASSERT_TRUE(table && data);

  parent::RunSpec run = memo_spec(dir, "p.csv");
  run.data_sha256 = sys::sha256_hex(csv);
  run.table_memo->seed_read("p.csv", sys::sha256_hex(csv), table, data);
  run.table_memo->let_go_after(2);
  TableMemo& memo = *run.table_memo;
  int calls = 0;
  bool let_go = false, unlocked = false, freed = false;
  std::weak_ptr<arrow::Buffer> original;
  memo.after_last_take = [&] {
    ++calls;
    freed = original.expired();
    unlocked = memo.lock.try_lock();
    if (unlocked) memo.lock.unlock();
    let_go = !memo.table && !memo.file && !memo.source_table;
  };
  auto first = load_data(run);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(memo.table && memo.file) << "a take is left";
  EXPECT_EQ(calls, 0) << "a take is left";
  original = memo.file;
  auto last = load_data(run);
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_FALSE(memo.after_last_take) << "taken by the last take";
  EXPECT_EQ(last->table, first->table) << "the last take gets the table made once";
  EXPECT_EQ(last->file->data(), first->file->data());
  EXPECT_EQ(last->file->size(), first->file->size());
  first->file.reset();
  auto handed = last->file;
  last->file.reset();
  EXPECT_EQ(calls, 0) << "the last take's file is still held";
  handed.reset();
  EXPECT_EQ((std::tuple{calls, let_go, unlocked, freed}), (std::tuple{1, true, true, true}));
  EXPECT_FALSE(memo.table || memo.file || memo.source_table || memo.source_data || memo.request_read);
  EXPECT_EQ(table.use_count(), 1) << "the file's columns are the caller's alone again";
  // With nothing held a later run reads the file, and there is none here.
  EXPECT_FALSE(load_data(run));

  parent::RunSpec none = memo_spec(dir, "p.csv");
  none.table_memo->seed_read("p.csv", sys::sha256_hex(csv), table, data);
  none.table_memo->let_go_after(0);
  EXPECT_FALSE(none.table_memo->source_table || none.table_memo->request_read) << "no takes: let go at once";
}

}  // namespace
}  // namespace qv::input
