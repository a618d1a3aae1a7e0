/*
 * Has pandas and pyarrow write a set of Parquet files into a scratch directory once, then reads
 * them back through read_parquet_bytes and compares names, column kinds, values and error texts.
 * Expected values are either worked out again in C++ with the script's own formulas or, for the
 * varied files, taken from pyarrow's reading of the data, so script and tests must change
 * together. One more file is rewritten by Arrow C++ from a pyarrow file, which is why the script
 * has to finish first. The tests share the directory and only read from it, so they can run in any
 * order. The last test feeds damaged bytes straight to the reader.
 */
#include "qv-data/table/parquet_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <arrow/io/file.h>
#include <fmt/format.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/size_statistics.h>

#include <bit>

#include "qv-data/python_oracle.h"

namespace qv::table {
namespace {

// Files written by the runtime's pandas and pyarrow, once for the whole suite.
const char* kWriter = R"(
import sys, os, datetime, decimal
import numpy as np, pandas as pd, pyarrow as pa, pyarrow.parquet as pq
d = sys.argv[1]
p = lambda name: os.path.join(d, name)

idx = pd.DatetimeIndex(["2024-01-02 09:30", "2024-01-02 09:31", "2024-01-02 09:32"], tz="America/New_York", name="date")
pd.DataFrame({"open": [1.5, 2.5, np.nan], "volume": [1, 2, 3], "sym": ["A", None, "C"], "flag": [True, False, True]},
             index=idx).to_parquet(p("time_index.parquet"))
pd.DataFrame({"x": [1, 2, 3]}, index=[10, 20, 30]).to_parquet(p("unnamed_index.parquet"))
pd.DataFrame({"x": [1, 2]}, index=pd.MultiIndex.from_tuples([("a", 1), ("b", 2)])).to_parquet(p("two_levels.parquet"))
pd.DataFrame({"x": [1.0, 2.0]}).to_parquet(p("range_index.parquet"))

pq.write_table(pa.table({"with_null": pa.array([1, None, 3], pa.int64()), "no_null": pa.array([1, 2, 3], pa.int64())}),
               p("ints.parquet"))
pq.write_table(pa.table({"big": pa.array([1, 2, 2**63, 4], pa.uint64())}), p("uint64_over.parquet"))
pq.write_table(pa.table({"big": pa.array([1, 2**63 - 1], pa.uint64())}), p("uint64_max.parquet"))
pq.write_table(pa.table({"t": pa.array([1700000000000, -9223372036854775808, None], pa.timestamp("ms", tz="America/New_York"))}),
               p("ms_zone.parquet"))
pq.write_table(pa.table({"d": pa.array([0, None], pa.date32())}), p("date32.parquet"))
pq.write_table(pa.table({"d": pa.array([0, 200000], pa.date32())}), p("date32_far.parquet"))
pq.write_table(pa.table({"t": pa.array([0], pa.timestamp("s", tz="Mars/Olympus"))}), p("bad_zone.parquet"))
pq.write_table(pa.table({"t": pa.array([10**12], pa.timestamp("s"))}), p("seconds_far.parquet"))
pq.write_table(pa.table({"dec": pa.array([decimal.Decimal("1.50"), None], pa.decimal128(5, 2))}), p("decimal.parquet"))
pq.write_table(pa.table({"s": pa.array([{"a": 1}], pa.struct([("a", pa.int64())]))}), p("struct.parquet"))

every = pa.table({
    "i8": pa.array([-1, 2], pa.int8()), "i16": pa.array([-300, 2], pa.int16()), "i32": pa.array([-70000, 2], pa.int32()),
    "u8": pa.array([255, 0], pa.uint8()), "u16": pa.array([65535, 0], pa.uint16()), "u32": pa.array([4294967295, 0], pa.uint32()),
    "f16": pa.array(np.array([0.5, np.nan], np.float16)), "f32": pa.array([0.1, None], pa.float32()),
    "f64": pa.array([1e300, -0.0], pa.float64()), "b": pa.array([True, None], pa.bool_()),
    "s": pa.array(["x", None], pa.string()), "ls": pa.array(["y", "z"], pa.large_string()),
    "cat": pa.array(["u", "v"]).dictionary_encode(), "bin": pa.array([b"ok", b"\xff"], pa.binary()),
    "d64": pa.array([86400000, None], pa.date64()), "us": pa.array([1, 2], pa.timestamp("us")),
    "tod": pa.array([3600 * 10**6, None], pa.time64("us")),
})
for codec in ["none", "snappy", "gzip", "zstd", "lz4", "brotli"]:
    pq.write_table(every, p(f"every_{codec}.parquet"), compression=codec, row_group_size=1)

# Text read as whole buffers: empty and missing cells, non-ASCII, long cells,
# in one row group and in eight (each its own chunk, joined on reading).
cells = ["", None, "\u00e9t\u00e9", "abc", None, "x" * 40] * 30
for groups, size in [(1, 180), (8, 25)]:
    pq.write_table(pa.table({"s": pa.array(cells, pa.string()), "ls": pa.array(cells, pa.large_string()),
                             "cat": pa.array(cells).dictionary_encode(), "v": pa.array([1.5, None] * 90)}),
                   p(f"strings_{groups}.parquet"), row_group_size=size)

# Row groups longer than one decoded piece, one of them empty: every row must
# land in its place, with and without statistics (integers whose statistics
# do not show them free of missing values are read whole).
k = np.arange(150_000)
pieces = pa.table({
    "f64": pa.array(k * 0.25, mask=k % 7 == 3), "f32": pa.array((k % 1000).astype(np.float32)),
    "f16": pa.array((k % 100).astype(np.float16)), "i64": pa.array(k * 3 - 7),
    "i64_null": pa.array(k * 3 - 7, mask=k % 11 == 5), "u32": pa.array((k * 5).astype(np.uint32)),
    "req": pa.array(-k, pa.int32()),
    "s": pa.array([f"r{v}" for v in k], pa.string(), mask=k % 5 == 0),
    "ls": pa.array([f"{v:x}" * (v % 3) for v in k], pa.large_string()),
    "b": pa.array(k % 3 == 0, mask=k % 13 == 1),
})
pieces = pieces.cast(pieces.schema.set(6, pa.field("req", pa.int32(), nullable=False)))
with pq.ParquetWriter(p("pieces.parquet"), pieces.schema) as w:
    w.write_table(pieces.slice(0, 70_000), row_group_size=70_000)
    w.write_table(pieces.slice(70_000, 0))
    w.write_table(pieces.slice(70_000), row_group_size=70_000)
assert [pq.ParquetFile(p("pieces.parquet")).metadata.row_group(g).num_rows for g in range(4)] == [70_000, 0, 70_000, 10_000]
pq.write_table(pieces, p("pieces_no_stats.parquet"), row_group_size=70_000, write_statistics=False)

# Columns decoded straight from their pages under dictionary and plain
# encodings, in small pages and several row groups (one empty); "raw" holds
# text that is not UTF-8 under a text type. varied.expected is pyarrow's own
# reading, one line a cell: numbers as their bits, text as hex, "-" missing.
import struct
k = np.arange(50_000)
rng = np.random.default_rng(3)
words = ["", "a", "\u00e9t\u00e9", "\u65e5\u672c\u8a9e", "\U0001f600", "x" * 300]
pick = rng.integers(0, len(words), len(k))
varied = pa.table({
    "f64": pa.array(rng.normal(size=len(k)), mask=k % 7 == 3),
    "f64_req": pa.array(k * 0.5),
    "f32": pa.array(rng.normal(size=len(k)).astype(np.float32), mask=k % 5 == 1),
    "i32": pa.array((k * 1001 - 7).astype(np.int32)), "u16": pa.array((k * 3).astype(np.uint16)),
    "u32": pa.array((k * 977_231).astype(np.uint32)), "i64": pa.array(k * -3),
    "s": pa.array([words[i] for i in pick], pa.string(), mask=k % 4 == 2),
    "few": pa.array([words[i] for i in pick % 3], pa.large_string()),
    "raw": pa.array([b"\xff\xfe" if v % 97 == 0 else words[v % 6].encode() for v in k], pa.binary()).view(pa.string()),
})
for name, dictionary in [("varied_dict", True), ("varied_plain", False)]:
    with pq.ParquetWriter(p(name + ".parquet"), varied.schema, use_dictionary=dictionary, data_page_size=4096) as w:
        w.write_table(varied.slice(0, 20_000), row_group_size=20_000)
        w.write_table(varied.slice(20_000, 0))
        w.write_table(varied.slice(20_000), row_group_size=12_000)
with open(p("varied.expected"), "w") as out:
    read_back = pq.read_table(p("varied_dict.parquet"))
    for name in read_back.column_names:
        col = read_back.column(name)
        out.write(f"column {name}\n")
        if pa.types.is_floating(col.type):
            cells = col.cast(pa.float64()).to_pylist()
            out.writelines("-\n" if v is None else "%016x\n" % struct.unpack("<Q", struct.pack("<d", v))[0] for v in cells)
        elif pa.types.is_integer(col.type):
            out.writelines(f"{v}\n" for v in col.to_pylist())
        else:
            cells = col.cast(pa.large_binary()).to_pylist()
            out.writelines("-\n" if v is None else v.hex() + "\n" for v in cells)

schema = pa.schema([("a", pa.int64()), ("b", pa.string())])
pq.ParquetWriter(p("no_groups.parquet"), schema).close()
pd.DataFrame({f"c{i}": [i] for i in range(50)}).to_parquet(p("fifty.parquet"))
print("ok")
)";

// The directory is static so that Python runs once for the suite and not once per test. A test
// that altered a file in it would alter it for the tests that run later.
class ParquetFiles : public ::testing::Test {
 protected:
  // The script must succeed before the rewrite, which takes varied_dict.parquet as its input.
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(qv::testing::scratch_dir("parquet"));
    int status = 0;
    std::string out = qv::testing::run_python(*dir_, kWriter, status);
    // Only the exit status decides success; the script's final "ok" is not looked at. The captured
    // output goes into the failure text, where a Python traceback would be needed to see which
    // file could not be written.
    ASSERT_EQ(status, 0) << out;
    rewrite_without_size_statistics(*dir_ / "varied_dict.parquet", *dir_ / "varied_no_sizes.parquet");
  }
  // The same table written again by Arrow C++ without size statistics, which
  // pyarrow always writes: text is then read without knowing its size.
  static void rewrite_without_size_statistics(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The ASSERT macros return from the enclosing function and so need it to return void; each
    // Arrow result is tested before it is dereferenced on the next step.
    auto input = arrow::io::ReadableFile::Open(from.string());
    ASSERT_TRUE(input.ok());
    auto reader = parquet::arrow::OpenFile(*input, arrow::default_memory_pool());
    ASSERT_TRUE(reader.ok());
    auto table = (*reader)->ReadTable();
    ASSERT_TRUE(table.ok());
    auto sink = arrow::io::FileOutputStream::Open(to.string());
    ASSERT_TRUE(sink.ok());
    // Turning the level to None is the whole point of the rewrite: text_sizes_given must report
    // false for this file, or DecodedColumnsMatchPyarrow would run the same case twice.
    auto props = parquet::WriterProperties::Builder()
                     .set_size_statistics_level(parquet::SizeStatisticsLevel::None)
                     ->compression(parquet::Compression::SNAPPY)
                     ->build();
    // Storing the Arrow schema keeps types that Parquet itself does not tell apart, such as
    // large_string against string, so "few" comes back with the type it had in the source file.
    auto arrow_props = parquet::ArrowWriterProperties::Builder().store_schema()->build();
    // Groups of at most 12,000 rows split the 50,000 rows into five: four of 12,000 and one of
    // 2,000. The row groups therefore fall elsewhere than in varied_dict.parquet, while the cells
    // stay the same.
    ASSERT_TRUE(parquet::arrow::WriteTable(**table, arrow::default_memory_pool(), *sink, 12'000, props, arrow_props).ok());
    // Closing is tested too, so an error that shows up only at the end of writing fails the setup
    // and not some later test.
    ASSERT_TRUE((*sink)->Close().ok());
  }
  static void TearDownTestSuite() {
    // The files go before the path object, since dir_ is dereferenced here.
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  // The default caps lie well above the largest files here (150,000 rows, 50 columns), so a test
  // meets a cap only when it passes its own.
  static DataResult<Table> read(const std::string& name, std::uint64_t rows = 1'000'000, std::size_t cols = 1000) {
    std::string bytes = qv::testing::read_file(*dir_ / name);
    // Catches a misspelt or unwritten file by name. EXPECT does not return, so the reader still
    // runs on the empty bytes and the calling test sees its error as well.
    EXPECT_FALSE(bytes.empty()) << name;
    // The bytes are a local string that dies on return while the table lives on in the test, so
    // the table must not point into the input buffer.
    return read_parquet_bytes(bytes, rows, cols);
  }
  static std::filesystem::path* dir_;
};
std::filesystem::path* ParquetFiles::dir_ = nullptr;

// pandas stores a real index after the data columns, so finding "date" at position 0 shows that
// the reader moved it and did not just keep file order.
TEST_F(ParquetFiles, PandasIndexComesFirst) {
  auto t = read("time_index.parquet");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->names, (std::vector<std::string>{"date", "open", "volume", "sym", "flag"}));
  const auto* date = t->columns[0].as<Column::Time>();
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->tz->name(), "America/New_York");
  // 09:30 in New York on 2 January 2024 is 14:30 UTC, or 1704205800 seconds since 1970, times
  // 1,000,000,000. The values are UTC instants; the zone is carried beside them and does not shift
  // them.
  EXPECT_EQ(date->values[0], 1704205800000000000);
  EXPECT_TRUE(std::isnan(t->columns[1].as<Column::Float>()->values[2]));
  EXPECT_EQ(t->columns[2].as<Column::Int>()->values, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(t->columns[3].as<Column::Text>()->values[1], std::nullopt);
  // Booleans are held as bytes: 0 for false, 1 for true, and 2 for missing, as the "b" column in
  // EveryTypeUnderEveryCodec shows.
  EXPECT_EQ(t->columns[4].as<Column::Bool>()->values, (std::vector<std::uint8_t>{1, 0, 1}));

  // An index without a name gets the names pandas' reset_index would give: "index" for a single
  // level, "level_0" and "level_1" for two.
  EXPECT_EQ(read("unnamed_index.parquet")->names, (std::vector<std::string>{"index", "x"}));
  EXPECT_EQ(read("two_levels.parquet")->names, (std::vector<std::string>{"level_0", "level_1", "x"}));
  // pandas records a plain range index only in the file's metadata, not as a column, so nothing is
  // added in front of "x".
  EXPECT_EQ(read("range_index.parquet")->names, (std::vector<std::string>{"x"}));
}

TEST_F(ParquetFiles, IntegersAndTimes) {
  auto ints = read("ints.parquet");
  ASSERT_TRUE(ints.has_value());
  // One missing value turns the whole integer column into a Float column with NaN in the gap; the
  // neighbouring column without gaps stays Int.
  EXPECT_TRUE(std::isnan(ints->columns[0].as<Column::Float>()->values[1]));
  EXPECT_EQ(ints->columns[1].as<Column::Int>()->values, (std::vector<std::int64_t>{1, 2, 3}));

  // Row numbers in messages count from 1: the value 2**63 sits at index 2 and is reported as row
  // 3. It is one above the signed 64-bit maximum.
  auto over = read("uint64_over.parquet");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, DataError::Kind::General);
  EXPECT_EQ(over.error().message,
            "Column 'big' row 3 holds 9223372036854775808, above the largest supported integer (9223372036854775807)");
  // 2**63 - 1 is the last unsigned value that fits, so the limit itself is accepted.
  EXPECT_EQ(read("uint64_max.parquet")->columns[0].as<Column::Int>()->values[1], INT64_MAX);

  auto ms = read("ms_zone.parquet");
  ASSERT_TRUE(ms.has_value());
  const auto* t = ms->columns[0].as<Column::Time>();
  // 1700000000000 milliseconds times 1,000,000 gives the first value. The second cell holds the
  // smallest 64-bit integer, which has to be recognised as missing before scaling, since
  // multiplying it would overflow; the third is an ordinary null.
  EXPECT_EQ(t->values, (std::vector<std::optional<std::int64_t>>{1700000000000000000, std::nullopt, std::nullopt}));
  EXPECT_EQ(t->tz->name(), "America/New_York");

  auto d = read("date32.parquet");
  // Day 0 is 1970-01-01, hence 0 nanoseconds. A plain date has no zone, so tz stays empty instead
  // of defaulting to UTC.
  EXPECT_EQ(d->columns[0].as<Column::Time>()->values, (std::vector<std::optional<std::int64_t>>{0, std::nullopt}));
  EXPECT_FALSE(d->columns[0].as<Column::Time>()->tz.has_value());
  struct Refusal {
    const char* file;
    const char* message;
  };
  // Each message is matched in full. 200000 days is about 1.7e19 nanoseconds and 1e15 milliseconds
  // is 1e21, both beyond the 9.2e18 a signed 64-bit count can hold. The message gives the stored
  // number in the file's own unit, not a scaled one.
  for (auto [file, message] : {
           Refusal{"date32_far.parquet", "date out of supported range (1677-09-21 to 2262-04-11): column 'd' row 2 holds 200000"},
           // Parquet has no seconds unit: the value comes back in milliseconds.
           Refusal{"seconds_far.parquet",
                   "date out of supported range (1677-09-21 to 2262-04-11): column 't' row 1 holds 1000000000000000"},
           Refusal{"bad_zone.parquet", "Unknown time zone 'Mars/Olympus'"},
       }) {
    auto r = read(file);
    ASSERT_FALSE(r.has_value()) << file;
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(r.error().kind, DataError::Kind::General);
  }
}

TEST_F(ParquetFiles, EveryTypeUnderEveryCodec) {
  // The files are written with one row per row group, so in every column values[1] comes from a
  // second group and must be joined behind the first, whatever the codec.
  for (const char* codec : {"none", "snappy", "gzip", "zstd", "lz4", "brotli"}) {
    auto t = read(std::string("every_") + codec + ".parquet");
    ASSERT_TRUE(t.has_value()) << codec << ": " << t.error();
    // Looks columns up by name so the list of types can grow without renumbering. A missing name
    // records a failure and returns column 0 only to have a valid reference to hand back.
    auto col = [&](std::string_view name) -> const Column& {
      for (std::size_t i = 0; i < t->names.size(); ++i)
        if (t->names[i] == name) return t->columns[i];
      ADD_FAILURE() << "no column " << name;
      return t->columns[0];
    };
    EXPECT_EQ(col("i8").as<Column::Int>()->values, (std::vector<std::int64_t>{-1, 2}));
    EXPECT_EQ(col("i16").as<Column::Int>()->values[0], -300);
    EXPECT_EQ(col("i32").as<Column::Int>()->values[0], -70000);
    EXPECT_EQ(col("u8").as<Column::Int>()->values[0], 255);
    EXPECT_EQ(col("u16").as<Column::Int>()->values[0], 65535);
    EXPECT_EQ(col("u32").as<Column::Int>()->values[0], 4294967295);
    EXPECT_EQ(col("f16").as<Column::Float>()->values[0], 0.5);
    // The stored value is the 32-bit 0.1 widened to double, about 0.10000000149; comparing with
    // the double 0.1 would fail.
    EXPECT_EQ(col("f32").as<Column::Float>()->values[0], static_cast<double>(0.1f));
    EXPECT_TRUE(std::isnan(col("f32").as<Column::Float>()->values[1]));
    EXPECT_EQ(col("f64").as<Column::Float>()->values[0], 1e300);
    // -0.0 compares equal to 0.0, so only the sign bit shows that it survived.
    EXPECT_TRUE(std::signbit(col("f64").as<Column::Float>()->values[1]));
    EXPECT_EQ(col("b").as<Column::Bool>()->values, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(col("s").as<Column::Text>()->values, (std::vector<std::optional<std::string>>{"x", std::nullopt}));
    EXPECT_EQ(col("ls").as<Column::Text>()->values, (std::vector<std::optional<std::string>>{"y", "z"}));
    EXPECT_EQ(col("cat").as<Column::Text>()->values, (std::vector<std::optional<std::string>>{"u", "v"}));
    // The byte 0xff is not valid UTF-8, and in a binary column such a cell reads as missing; the
    // other cell is kept as text.
    EXPECT_EQ(col("bin").as<Column::Text>()->values, (std::vector<std::optional<std::string>>{"ok", std::nullopt}));
    // date64 counts milliseconds: 86,400,000 of them make one day, which is 86,400,000,000,000
    // nanoseconds.
    EXPECT_EQ(col("d64").as<Column::Time>()->values,
              (std::vector<std::optional<std::int64_t>>{86'400'000'000'000, std::nullopt}));
    EXPECT_EQ(col("us").as<Column::Time>()->values, (std::vector<std::optional<std::int64_t>>{1000, 2000}));
    // A time of day has no date to anchor it and becomes text, not a Time column. The test asks
    // only that one hour yields some text and that the null stays missing; the exact spelling is
    // left open.
    const auto* tod = col("tod").as<Column::Text>();
    ASSERT_NE(tod, nullptr);
    EXPECT_TRUE(tod->values[0].has_value());
    EXPECT_EQ(tod->values[1], std::nullopt);
  }
}

TEST_F(ParquetFiles, TextColumnsKeepEveryCellAcrossRowGroups) {
  // Rebuilds the script's list in the same order: six cells repeated 30 times make 180. The empty
  // string and the missing cell are both there because they must not turn into each other.
  std::vector<std::optional<std::string>> cells;
  for (int i = 0; i < 30; ++i)
    for (auto c : {std::optional<std::string>(""), std::optional<std::string>(), std::optional<std::string>("\u00e9t\u00e9"),
                   std::optional<std::string>("abc"), std::optional<std::string>(), std::optional<std::string>(std::string(40, 'x'))})
      cells.push_back(c);
  // The second file holds 25 rows per group, seven full groups and one of 5. As 25 is not a
  // multiple of 6, the groups start at different points of the pattern, so a cell joined at the
  // wrong offset shows up.
  for (const char* name : {"strings_1.parquet", "strings_8.parquet"}) {
    auto t = read(name);
    ASSERT_TRUE(t) << name << ": " << t.error().message;
    ASSERT_EQ(t->names, (std::vector<std::string>{"s", "ls", "cat", "v"})) << name;
    // The string, large string and dictionary columns hold the same cells, so one expected list
    // serves all three.
    for (std::size_t c = 0; c < 3; ++c) {
      const auto* text = t->columns[c].as<Column::Text>();
      ASSERT_NE(text, nullptr) << name << " " << t->names[c];
      EXPECT_EQ(text->values, cells) << name << " " << t->names[c];
    }
    const auto* v = t->columns[3].as<Column::Float>();
    ASSERT_NE(v, nullptr) << name;
    ASSERT_EQ(v->values.size(), 180u) << name;
    // The script alternates 1.5 and None, which puts the missing values on the odd rows.
    for (std::size_t i = 0; i < 180; ++i) EXPECT_EQ(std::isnan(v->values[i]), i % 2 == 1) << name << " row " << i;
  }
}

// Each row of a long file, row groups and decoded pieces apart, against the
// values the writer was given.
TEST_F(ParquetFiles, LongFilesKeepEveryRowInPlace) {
  // The first file has groups of 70,000, 0, 70,000 and 10,000 rows; the second has no statistics
  // and no empty group. Both must give the same table.
  for (const char* name : {"pieces.parquet", "pieces_no_stats.parquet"}) {
    auto t = read(name);
    ASSERT_TRUE(t) << name << ": " << t.error().message;
    ASSERT_EQ(t->names, (std::vector<std::string>{"f64", "f32", "f16", "i64", "i64_null", "u32", "req", "s", "ls", "b"}));
    const auto& f64 = t->columns[0].as<Column::Float>()->values;
    const auto& f32 = t->columns[1].as<Column::Float>()->values;
    const auto& f16 = t->columns[2].as<Column::Float>()->values;
    const auto* i64 = t->columns[3].as<Column::Int>();
    // This column has gaps and is therefore fetched as Float, while "i64" must stay Int even in
    // the file without statistics. Its values reach at most 449,990, so the doubles are exact.
    const auto* i64_null = t->columns[4].as<Column::Float>();
    const auto* u32 = t->columns[5].as<Column::Int>();
    const auto* req = t->columns[6].as<Column::Int>();
    const auto& s = t->columns[7].as<Column::Text>()->values;
    const auto& ls = t->columns[8].as<Column::Text>()->values;
    const auto& b = t->columns[9].as<Column::Bool>()->values;
    // The integer columns are the ones whose kind depends on missing values, so their pointers are
    // tested before the loop uses them.
    ASSERT_TRUE(i64 && i64_null && u32 && req) << name;
    ASSERT_EQ(t->rows(), 150'000u) << name;
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < 150'000; ++k) {
      const auto v = static_cast<std::int64_t>(k);
      char hex[32];
      // Lower-case hex without padding, to match the script's f"{v:x}".
      std::snprintf(hex, sizeof hex, "%zx", k);
      std::string repeated;
      // Zero, one or two copies: row 17 is 11 in hex and 17 % 3 is 2, giving "1111", while row 18
      // gives an empty string that must not read as missing.
      for (std::size_t r = 0; r < k % 3; ++r) repeated += hex;
      // Repeats the script's formulas and masks. Row 17 should hold NaN in f64 (17 % 7 is 3), 44
      // in i64 and i64_null, 85 in u32, -17 in req, "r17" in s and 0 in b. Exact comparison of
      // floats works because quarters and small whole numbers have exact binary forms, even in 16
      // bits.
      bool ok = (k % 7 == 3 ? std::isnan(f64[k]) : f64[k] == static_cast<double>(k) * 0.25) &&
                f32[k] == static_cast<double>(k % 1000) && f16[k] == static_cast<double>(k % 100) &&
                i64->values[k] == 3 * v - 7 &&
                (k % 11 == 5 ? std::isnan(i64_null->values[k]) : i64_null->values[k] == static_cast<double>(3 * v - 7)) &&
                u32->values[k] == 5 * v && req->values[k] == -v &&
                s[k] == (k % 5 == 0 ? std::nullopt : std::optional<std::string_view>("r" + std::to_string(k))) &&
                ls[k] == std::optional<std::string_view>(repeated) && b[k] == (k % 13 == 1 ? 2 : k % 3 == 0 ? 1 : 0);
      // Every wrong row is counted but only the first three are printed, so a shifted column does
      // not flood the log; the total follows after the loop.
      if (!ok && ++wrong <= 3) ADD_FAILURE() << name << " row " << k;
    }
    EXPECT_EQ(wrong, 0u) << name;
  }
}

// The cells in the form varied.expected gives them; NaN is a missing float
// (the file holds no other NaN).
std::string cells_as_lines(const Table& t) {
  std::string out;
  for (std::size_t c = 0; c < t.names.size(); ++c) {
    out += "column " + t.names[c] + "\n";
    if (const auto* f = t.columns[c].as<Column::Float>()) {
      // Printing the bits makes the comparison exact, with no rounding through decimal: 0.5
      // becomes 3fe0000000000000. 32-bit floats are widened to double here and in the script
      // alike.
      for (double v : f->values) out += std::isnan(v) ? std::string("-\n") : fmt::format("{:016x}\n", std::bit_cast<std::uint64_t>(v));
    } else if (const auto* i = t.columns[c].as<Column::Int>()) {
      for (std::int64_t v : i->values) out += fmt::format("{}\n", v);
    } else if (const auto* text = t.columns[c].as<Column::Text>()) {
      for (auto cell : text->values) {
        // A missing cell gives "-", an empty string an empty line, so the two stay distinct.
        if (!cell) {
          out += "-\n";
          continue;
        }
        // The bytes must be unsigned, since a signed char above 0x7f would print as a negative
        // number. Cells of "raw" that are not UTF-8 have to come through unchanged as fffe: unlike
        // in a binary column, they are not turned into missing ones.
        for (unsigned char b : *cell) out += fmt::format("{:02x}", b);
        out += "\n";
      }
    } else {
      // The script never writes this line, so a column of an unexpected kind makes the comparison
      // fail.
      out += "another kind\n";
    }
  }
  return out;
}

// Whether every text chunk with rows gives its size.
bool text_sizes_given(const std::filesystem::path& path) {
  auto file = parquet::ParquetFileReader::OpenFile(path.string());
  auto meta = file->metadata();
  for (int g = 0; g < meta->num_row_groups(); ++g)
    for (int c = 0; c < meta->num_columns() && meta->RowGroup(g)->num_rows() > 0; ++c) {
      auto chunk = meta->RowGroup(g)->ColumnChunk(c);
      // BYTE_ARRAY is the physical type behind strings, large strings and binary; the other types
      // have no variable length to report.
      if (chunk->type() != parquet::Type::BYTE_ARRAY) continue;
      auto sizes = chunk->size_statistics();
      // Statistics can be absent altogether or present without the byte count; either way the size
      // is unknown, and one such chunk decides for the file.
      if (!sizes || !sizes->unencoded_byte_array_data_bytes) return false;
    }
  return true;
}

// Every cell as pyarrow reads it, whether text sizes are known or not, under
// dictionary and plain pages.
TEST_F(ParquetFiles, DecodedColumnsMatchPyarrow) {
  const std::string expected = qv::testing::read_file(*dir_ / "varied.expected");
  ASSERT_FALSE(expected.empty());
  // These two lines prove that the files really differ in what they say about text sizes. If a
  // library changed its defaults, the comparisons below could still pass while covering one case
  // only.
  EXPECT_TRUE(text_sizes_given(*dir_ / "varied_dict.parquet"));
  EXPECT_FALSE(text_sizes_given(*dir_ / "varied_no_sizes.parquet"));
  for (const char* name : {"varied_dict.parquet", "varied_plain.parquet", "varied_no_sizes.parquet"}) {
    auto t = read(name);
    ASSERT_TRUE(t) << name << ": " << t.error().message;
    const std::string got = cells_as_lines(*t);
    if (got == expected) continue;
    // The form of mismatch with both ends stops at the shorter text, so a table cut short is
    // located at its end without reading past it.
    std::size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
    std::size_t line_start = got.rfind('\n', at == 0 ? 0 : at - 1);
    ADD_FAILURE() << name << " differs from pyarrow at line " << std::count(got.begin(), got.begin() + at, '\n') + 1
                  << ": " << got.substr(line_start == std::string::npos ? 0 : line_start + 1, 80);
  }
}

TEST_F(ParquetFiles, TextAndUnsupportedTypes) {
  auto dec = read("decimal.parquet");
  ASSERT_TRUE(dec.has_value()) << dec.error();
  // Decimals become text at their declared scale, so the trailing zero of 1.50 is kept.
  EXPECT_EQ(dec->columns[0].as<Column::Text>()->values, (std::vector<std::optional<std::string>>{"1.50", std::nullopt}));
  auto st = read("struct.parquet");
  ASSERT_FALSE(st.has_value());
  // A type the reader does not support counts as a Parse error, while values out of range and
  // exceeded caps are General. Only the start of the message is fixed, as the type's own
  // description follows.
  EXPECT_EQ(st.error().kind, DataError::Kind::Parse);
  EXPECT_TRUE(st.error().message.starts_with("Unsupported Parquet column type struct")) << st.error();
}

TEST_F(ParquetFiles, CapsAndEmptyFiles) {
  auto rows = read("time_index.parquet", 2);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message, "the file has 3 rows; the limit is 2");
  EXPECT_EQ(rows.error().kind, DataError::Kind::General);
  auto cols = read("fifty.parquet", 10, 49);
  ASSERT_FALSE(cols.has_value());
  EXPECT_EQ(cols.error().message, "the file has 50 columns; the limit is 49");
  // Both caps are inclusive: one row and 50 columns pass at limits of exactly 1 and 50, where 49
  // columns was refused above.
  EXPECT_TRUE(read("fifty.parquet", 1, 50).has_value());

  // With no row groups there is no data to infer from, so names and kinds must come from the
  // schema: two columns of length 0, the second still Text.
  auto empty = read("no_groups.parquet");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(empty->columns[0].size(), 0u);
  EXPECT_TRUE(empty->columns[1].is<Column::Text>());
}

// Truncated, cut and corrupted files end in a data error or a table, never a crash.
TEST_F(ParquetFiles, DamagedFilesFailCleanly) {
  std::string good = qv::testing::read_file(*dir_ / "every_snappy.parquet");
  // A Parquet file ends with its footer, the footer's length and the mark PAR1. Half a file loses
  // all of that and one byte less breaks the mark, while the last case keeps the footer but drops
  // the first third, so the offsets in it no longer fit the data.
  for (const std::string& bad : {std::string(), std::string("PAR1"), std::string("not a parquet file at all"),
                                 good.substr(0, good.size() / 2), good.substr(0, good.size() - 1),
                                 good.substr(good.size() / 3)}) {
    // Calls the reader directly, because the fixture's read() reports empty input as a failure of
    // its own.
    auto r = read_parquet_bytes(bad, 1'000'000, 1000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DataError::Kind::Parse);
    EXPECT_FALSE(r.error().message.empty());
  }
  // A fixed seed makes the 300 damaged files the same on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = good;
    // Overwrites one to four bytes, depending on the round. A new byte may equal the old one or
    // land where it does no harm, which is why a table is an acceptable result below and only an
    // error is asked to explain itself.
    for (int k = 0; k < 1 + i % 4; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    auto r = read_parquet_bytes(bytes, 1'000'000, 1000);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

}  // namespace
}  // namespace qv::table
