/*
 * Turns the bytes of a Parquet file into a Table, with pandas index columns moved to the front.
 * read_parquet checks the footer against the caps, then plans tasks: a column is decoded either
 * row group by row group into its final place or whole through Arrow. Tasks of one column share a
 * ColumnWork, and the last of them to finish completes the column, reading it whole if any piece
 * did not fit. Whole reads end in arrow_to_column, which maps each Arrow type to a column kind.
 * Failures come back as DataError values, including exceptions thrown by the libraries.
 */
#include "qv-data/table/parquet_reader.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/cast.h>
#include <arrow/io/memory.h>
#include <arrow/util/float16.h>
#include <arrow/util/parallel.h>
#include <fmt/format.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/size_statistics.h>
#include <parquet/statistics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <limits>

#include "qv-json/pyfmt.h"
#include "qv-data/table/parquet_pieces.h"
#include "qv-data/table/parquet_text_fill.h"
#include "qv-data/table/text_decoding.h"
#include "qv-json/reader.h"

namespace qv::table {
namespace {

DataError parse_error(const arrow::Status& status) { return DataError::parse(status.message()); }

// A single null turns the whole column into floats, so integers beyond 2^53 may then be rounded.
// Values must already fit a signed 64-bit integer, which the UINT64 case checks before calling.
template <class ArrowType>
Column integer_column(const arrow::Array& array) {
  const auto& a = static_cast<const arrow::NumericArray<ArrowType>&>(array);
  const auto* raw = a.raw_values();
  const std::int64_t n = a.length();
  if (a.null_count() == 0) {
    Column::Int out;
    out.values.assign(raw, raw + n);
    return out;
  }
  Column::Float out;
  out.values.resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    out.values[static_cast<std::size_t>(i)] = a.IsNull(i) ? std::nan("") : static_cast<double>(raw[i]);
  return out;
}

template <class ArrowType>
Column float_column(const arrow::Array& array) {
  const auto& a = static_cast<const arrow::NumericArray<ArrowType>&>(array);
  const auto* raw = a.raw_values();
  const std::int64_t n = a.length();
  Column::Float out;
  // Half floats arrive as raw 16-bit patterns, so a plain numeric copy would yield the patterns
  // and not the numbers.
  if constexpr (std::is_same_v<ArrowType, arrow::HalfFloatType>) {
    out.values.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
      out.values[static_cast<std::size_t>(i)] = arrow::util::Float16::FromBits(raw[i]).ToDouble();
  } else {
    out.values.assign(raw, raw + n);
  }
  // The slot under a null holds no meaningful number, so NaN is written over whatever was copied.
  if (a.null_count() > 0)
    for (std::int64_t i = 0; i < n; ++i)
      if (a.IsNull(i)) out.values[static_cast<std::size_t>(i)] = std::nan("");
  return out;
}

// Offset-based string arrays convert as whole buffers: the used stretch of
// the data and each cell's end relative to its start.
template <class StringArray>
Column::Text offset_strings(const arrow::Array& array) {
  const auto& a = static_cast<const StringArray&>(array);
  const std::int64_t n = a.length();
  const auto* offsets = a.raw_value_offsets();
  // A sliced array's offsets need not start at 0. Offsets 5, 8, 8, 12 copy the 7 bytes from 5 on
  // and give the ends 3, 3, 7. With no cells, the offsets are not read at all.
  const auto first = n > 0 ? offsets[0] : 0;
  const auto last = n > 0 ? offsets[n] : 0;
  std::string bytes(reinterpret_cast<const char*>(a.raw_data()) + first, static_cast<std::size_t>(last - first));
  std::vector<std::uint64_t> ends(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) ends[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(offsets[i + 1] - first);
  // The flag is ORed into the end, so the entry still carries its offset.
  if (a.null_count() > 0)
    for (std::int64_t i = 0; i < n; ++i)
      if (a.IsNull(i)) ends[static_cast<std::size_t>(i)] |= TextCells::kMissing;
  return Column::Text{TextCells::from_parts(std::move(bytes), std::move(ends))};
}

// View arrays do not keep their cells in one run of bytes with offsets, so they are copied cell by
// cell.
template <class StringArray>
Column::Text strings(const arrow::Array& array) {
  const auto& a = static_cast<const StringArray&>(array);
  Column::Text out;
  out.values.reserve(static_cast<std::size_t>(a.length()));
  for (std::int64_t i = 0; i < a.length(); ++i) {
    if (a.IsNull(i)) {
      out.values.push_missing();
    } else {
      auto v = a.GetView(i);
      out.values.push_back(std::string_view(v.data(), v.size()));
    }
  }
  return out;
}

// Binary values are text where they are valid UTF-8, missing elsewhere.
template <class BinaryArray>
Column::Text binary_strings(const arrow::Array& array) {
  const auto& a = static_cast<const BinaryArray&>(array);
  Column::Text out;
  out.values.reserve(static_cast<std::size_t>(a.length()));
  for (std::int64_t i = 0; i < a.length(); ++i) {
    std::string_view v;
    if (!a.IsNull(i)) {
      auto view = a.GetView(i);
      v = std::string_view(view.data(), view.size());
    }
    // For a null cell v was left empty, and empty text would count as valid, so the null test is
    // needed beside the UTF-8 one.
    if (a.IsNull(i) || first_invalid_utf8(v) != std::string_view::npos) {
      out.values.push_missing();
    } else {
      out.values.push_back(v);
    }
  }
  return out;
}

// Declared early because dictionary_text and as_text call each other: a dictionary's values are an
// array of their own and go through the same conversion.
DataResult<Column::Text> as_text(const arrow::Array& array);

template <class IndexType>
Column::Text decode_dictionary(const arrow::DictionaryArray& dict, const Column::Text& values) {
  const auto& idx = static_cast<const arrow::NumericArray<IndexType>&>(*dict.indices());
  Column::Text out;
  out.values.reserve(static_cast<std::size_t>(dict.length()));
  for (std::int64_t i = 0; i < dict.length(); ++i) {
    // An unsigned 64-bit index too large for the signed type turns negative here, and the range
    // test below catches it.
    auto k = static_cast<std::int64_t>(idx.Value(i));
    // A null row and an index outside the dictionary both give a missing cell, so a bad index
    // cannot read past the values.
    if (!dict.IsNull(i) && k >= 0 && static_cast<std::size_t>(k) < values.values.size()) {
      out.values.push_from(values.values, static_cast<std::size_t>(k));
    } else {
      out.values.push_missing();
    }
  }
  return out;
}

DataResult<Column::Text> dictionary_text(const arrow::DictionaryArray& dict) {
  // The dictionary is converted to text once, and the rows then copy from it by index.
  // Dictionaries of numbers or dates therefore become text columns as well.
  auto values = as_text(*dict.dictionary());
  if (!values) return std::unexpected(values.error());
  switch (dict.indices()->type_id()) {
    case arrow::Type::INT8: return decode_dictionary<arrow::Int8Type>(dict, *values);
    case arrow::Type::INT16: return decode_dictionary<arrow::Int16Type>(dict, *values);
    case arrow::Type::INT32: return decode_dictionary<arrow::Int32Type>(dict, *values);
    case arrow::Type::INT64: return decode_dictionary<arrow::Int64Type>(dict, *values);
    case arrow::Type::UINT8: return decode_dictionary<arrow::UInt8Type>(dict, *values);
    case arrow::Type::UINT16: return decode_dictionary<arrow::UInt16Type>(dict, *values);
    case arrow::Type::UINT32: return decode_dictionary<arrow::UInt32Type>(dict, *values);
    case arrow::Type::UINT64: return decode_dictionary<arrow::UInt64Type>(dict, *values);
    default: return std::unexpected(DataError::parse("Unsupported Parquet column type " + dict.type()->ToString()));
  }
}

// The array as UTF-8 text: text types directly, everything else through
// Arrow's cast to utf8 where Arrow has one.
DataResult<Column::Text> as_text(const arrow::Array& array) {
  switch (array.type_id()) {
    case arrow::Type::STRING: return offset_strings<arrow::StringArray>(array);
    case arrow::Type::LARGE_STRING: return offset_strings<arrow::LargeStringArray>(array);
    case arrow::Type::STRING_VIEW: return strings<arrow::StringViewArray>(array);
    case arrow::Type::BINARY: return binary_strings<arrow::BinaryArray>(array);
    case arrow::Type::LARGE_BINARY: return binary_strings<arrow::LargeBinaryArray>(array);
    case arrow::Type::BINARY_VIEW: return binary_strings<arrow::BinaryViewArray>(array);
    case arrow::Type::FIXED_SIZE_BINARY: return binary_strings<arrow::FixedSizeBinaryArray>(array);
    case arrow::Type::DICTIONARY: return dictionary_text(static_cast<const arrow::DictionaryArray&>(array));
    default: break;
  }
  // Asking first gives types without a cast the message that names the type, in place of whatever
  // error the cast would report.
  if (!arrow::compute::CanCast(*array.type(), *arrow::utf8()))
    return std::unexpected(DataError::parse("Unsupported Parquet column type " + array.type()->ToString()));
  auto cast = arrow::compute::Cast(array, arrow::utf8());
  if (!cast.ok()) return std::unexpected(parse_error(cast.status()));
  // The cast's target is utf8, so its result can be read as a StringArray.
  return offset_strings<arrow::StringArray>(**cast);
}

template <class ArrowArray>
DataResult<Column> time_column(const arrow::Array& array, std::int64_t multiplier, std::optional<Tz> tz,
                               std::string_view name) {
  const auto& a = static_cast<const ArrowArray&>(array);
  // Shorter stored types such as 32-bit days are widened before scaling, so the multiplication
  // happens in 64 bits.
  auto values = scaled(
      static_cast<std::size_t>(a.length()), [&](std::size_t i) { return a.IsNull(static_cast<std::int64_t>(i)); },
      [&](std::size_t i) { return static_cast<std::int64_t>(a.Value(static_cast<std::int64_t>(i))); }, multiplier,
      name);
  if (!values) return std::unexpected(values.error());
  return Column(Column::Time{std::move(*values), tz});
}

// Nanoseconds in one unit: 1,500 milliseconds times 1,000,000 is 1,500,000,000 ns.
std::int64_t unit_multiplier(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1'000'000'000;
    case arrow::TimeUnit::MILLI: return 1'000'000;
    case arrow::TimeUnit::MICRO: return 1'000;
    case arrow::TimeUnit::NANO: return 1;
  }
  return 1;
}

// The display names of the pandas index fields, in their order; none when
// the metadata holds no usable index list.
std::optional<std::vector<std::pair<std::string, std::string>>> pandas_index(const arrow::Schema& schema) {
  const auto& meta = schema.metadata();
  if (!meta) return std::nullopt;
  auto at = meta->FindKey("pandas");
  if (at < 0) return std::nullopt;
  auto doc = json::read(meta->value(at));
  if (!doc) return std::nullopt;
  const json::Value* index_columns = doc->find("index_columns");
  if (!index_columns || !index_columns->is_array()) return std::nullopt;
  // Static, because entries is a reference that must stay valid when there is no usable "columns"
  // list.
  static const json::Array kNone;
  const json::Value* columns = doc->find("columns");
  const json::Array& entries = columns && columns->is_array() ? columns->as_array() : kNone;

  std::vector<std::string> fields;
  // Entries that are not strings are skipped: pandas describes a range index by an object, which
  // has no stored column to move.
  for (const auto& v : index_columns->as_array())
    if (v.is_string()) fields.push_back(v.as_string());
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::optional<std::string> display;
    for (const auto& e : entries) {
      const json::Value* field_name = e.find("field_name");
      if (field_name && field_name->is_string() && field_name->as_string() == fields[i]) {
        const json::Value* name = e.find("name");
        if (name && name->is_string()) display = name->as_string();
        // The first entry for the field settles it even when its name is null, and the fallback
        // name below then applies.
        break;
      }
    }
    // A lone unnamed index is called "index". With several, the number is the position among the
    // stored index fields, so an unnamed second one is "level_1".
    if (!display) display = fields.size() == 1 ? std::string("index") : fmt::format("level_{}", i);
    out.emplace_back(fields[i], *display);
  }
  return out;
}

// Whether the statistics of every row group with rows show the column holds
// no missing value (or its schema allows none).
bool proven_without_nulls(const parquet::FileMetaData& meta, int leaf) {
  // A maximum definition level of 0 means that the column is required, so no statistics are
  // needed.
  if (meta.schema()->Column(leaf)->max_definition_level() == 0) return true;
  for (int g = 0; g < meta.num_row_groups(); ++g) {
    auto group = meta.RowGroup(g);
    if (group->num_rows() == 0) continue;
    auto stats = group->ColumnChunk(leaf)->statistics();
    // Absent statistics prove nothing and count as a possible null. The cost is only the slower
    // path for an integer column.
    if (!stats || !stats->HasNullCount() || stats->null_count() != 0) return false;
  }
  return true;
}

// A column read whole and converted in one go: every type the pieces do not
// take, and any column whose pieces did not fit.
DataResult<Column> whole_column(parquet::arrow::FileReader& reader, const arrow::Field& field, int f) {
  std::shared_ptr<arrow::ChunkedArray> read;
  if (auto st = reader.ReadColumn(f, &read); !st.ok()) return std::unexpected(parse_error(st));
  const auto& chunks = read->chunks();
  std::shared_ptr<arrow::Array> joined;
  // A single chunk is used as it is, without a copy.
  if (chunks.size() == 1) {
    joined = chunks[0];
  } else if (chunks.empty()) {
    // Even without chunks an array of the right type is needed, since the column kind is chosen
    // from the array's type.
    auto empty = arrow::MakeEmptyArray(field.type());
    if (!empty.ok()) return std::unexpected(parse_error(empty.status()));
    joined = *empty;
  } else {
    auto concatenated = arrow::Concatenate(chunks);
    if (!concatenated.ok()) return std::unexpected(parse_error(concatenated.status()));
    joined = *concatenated;
  }
  return arrow_to_column(*joined, field.name());
}

// Each row group's text size from the footer's size statistics, where every
// row group with rows has them.
std::optional<std::vector<std::uint64_t>> text_sizes(const parquet::FileMetaData& meta, int leaf) {
  // The result has one entry per row group, in order, so empty groups must still add their 0.
  std::vector<std::uint64_t> sizes;
  for (int g = 0; g < meta.num_row_groups(); ++g) {
    if (meta.RowGroup(g)->num_rows() == 0) {
      sizes.push_back(0);
      continue;
    }
    auto sizes_seen = meta.RowGroup(g)->ColumnChunk(leaf)->size_statistics();
    // One group without a usable size gives up the whole list, so a partial list is not returned.
    if (!sizes_seen || !sizes_seen->unencoded_byte_array_data_bytes || *sizes_seen->unencoded_byte_array_data_bytes < 0)
      return std::nullopt;
    sizes.push_back(static_cast<std::uint64_t>(*sizes_seen->unencoded_byte_array_data_bytes));
  }
  return sizes;
}

// One column's decoding: whole, or in pieces, one task per row group.
struct ColumnWork {
  // None means that one task reads the whole column. Otherwise there is one task per row group.
  std::optional<PieceKind> kind;
  // Index of the Parquet leaf column, which differs from the field index once a nested field comes
  // earlier. It stays -1 where pieces were not considered.
  int leaf = -1;
  // Holds an error until a task stores the result. Number pieces write into it while decoding,
  // whereas text reaches it only at the end.
  DataResult<Column> column = std::unexpected(DataError{});
  // Text filled by row group, completed by the last task of the column.
  std::unique_ptr<ParquetTextFill> text;
  // Row group tasks still to finish, counted down by failed and skipped ones too.
  std::atomic<int> groups_left{0};
  // Set by any task whose piece failed and not cleared again, so the column is then read whole.
  std::atomic<bool> unfit{false};
  // Lets the first of several racing tasks size the column while the others wait for it.
  std::once_flag sized;
};

DataResult<Table> read_parquet(std::string_view bytes, std::uint64_t row_cap, std::size_t column_cap) {
  // The buffer only points at the caller's bytes, which must stay alive until the read returns.
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                static_cast<std::int64_t>(bytes.size()));
  auto input = std::make_shared<arrow::io::BufferReader>(buffer);
  auto opened = parquet::arrow::OpenFile(input, arrow::default_memory_pool());
  if (!opened.ok()) return std::unexpected(parse_error(opened.status()));
  std::unique_ptr<parquet::arrow::FileReader> reader = std::move(*opened);
  const std::shared_ptr<parquet::FileMetaData> meta = reader->parquet_reader()->metadata();

  std::int64_t rows = meta->num_rows();
  // The negative test comes first, because a negative count cast to unsigned would look like a
  // huge one. Both caps are checked from the footer and schema, before any column is decoded.
  if (rows < 0 || static_cast<std::uint64_t>(rows) > row_cap)
    return error::value(fmt::format("the file has {} rows; the limit is {}", rows, row_cap));
  std::shared_ptr<arrow::Schema> schema;
  if (auto st = reader->GetSchema(&schema); !st.ok()) return std::unexpected(parse_error(st));
  if (static_cast<std::size_t>(schema->num_fields()) > column_cap)
    return error::too_many_columns(schema->num_fields(), column_cap);

  // Row groups and columns are decoded side by side, each straight into its
  // rows. A file without row groups reads whole.
  const auto fields = static_cast<std::size_t>(schema->num_fields());
  const int groups = meta->num_row_groups();
  std::vector<std::size_t> group_start(static_cast<std::size_t>(groups) + 1, 0);
  // Running sums give each group's first row: groups of 3, 0 and 5 rows give 0, 3, 3, 8, and the
  // last entry is the total.
  for (int g = 0; g < groups; ++g)
    group_start[g + 1] = group_start[g] + static_cast<std::size_t>(std::max<std::int64_t>(0, meta->RowGroup(g)->num_rows()));
  // Made at full size at once, since atomics and once flags cannot be moved by a growing vector.
  // Tasks can also hold references into it.
  std::vector<ColumnWork> work(fields);
  // A task decodes a column whole or one row group of it; its cost is the
  // decoded size the footer gives.
  struct Task {
    std::size_t field;
    int group;  // -1: the whole column
    std::int64_t cost;
  };
  std::vector<Task> tasks;
  for (std::size_t f = 0; f < fields; ++f) {
    const auto& manifest_field = reader->manifest().schema_fields[f];
    auto& w = work[f];
    // Pieces need a flat field and group row counts that add up to the file's own count. Otherwise
    // the stretches would not cover the sized column exactly.
    if (groups > 0 && manifest_field.is_leaf() && group_start[groups] == static_cast<std::size_t>(rows)) {
      w.leaf = manifest_field.column_index;
      w.kind = piece_kind(*schema->field(static_cast<int>(f))->type(), *meta->schema()->Column(w.leaf),
                          proven_without_nulls(*meta, w.leaf));
    }
    auto chunk_cost = [&](int g) { return w.leaf < 0 ? 0 : meta->RowGroup(g)->ColumnChunk(w.leaf)->total_uncompressed_size(); };
    if (!w.kind) {
      // A nested field has no single leaf to take a size from, so it gets the largest cost and is
      // started among the first.
      std::int64_t cost = manifest_field.is_leaf() ? 0 : std::numeric_limits<std::int64_t>::max();
      for (int g = 0; g < groups && manifest_field.is_leaf(); ++g) cost += chunk_cost(g);
      tasks.push_back({f, -1, cost});
      continue;
    }
    // Set before any task runs, as the count decides which task completes the column.
    w.groups_left = groups;
    if (*w.kind == PieceKind::Text) w.text = std::make_unique<ParquetTextFill>(group_start, text_sizes(*meta, w.leaf));
    for (int g = 0; g < groups; ++g) tasks.push_back({f, g, chunk_cost(g)});
  }
  // The longest first, so that no long task starts last.
  std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.cost > b.cost; });

  // Readers are lent to one task at a time: a reader keeps decoding state.
  std::mutex readers_lock;
  // Grows only when no reader is idle, so there are no more readers than tasks that ran at the
  // same time.
  std::vector<std::unique_ptr<parquet::arrow::FileReader>> idle_readers;
  auto borrow_reader = [&]() -> DataResult<std::unique_ptr<parquet::arrow::FileReader>> {
    {
      // The lock covers only the list. Opening a new reader happens outside it, so other tasks are
      // not held up.
      std::lock_guard lock(readers_lock);
      if (!idle_readers.empty()) {
        auto r = std::move(idle_readers.back());
        idle_readers.pop_back();
        return r;
      }
    }
    // The parsed footer is handed over, which spares each new reader from parsing it again.
    auto made = parquet::arrow::FileReader::Make(
        arrow::default_memory_pool(), parquet::ParquetFileReader::Open(input, parquet::default_reader_properties(), meta));
    if (!made.ok()) return std::unexpected(parse_error(made.status()));
    return std::move(*made);
  };
  // Reached only when the work did not throw. A reader whose task threw is destroyed with its
  // pointer and not lent out again.
  auto give_back = [&](std::unique_ptr<parquet::arrow::FileReader> r) {
    std::lock_guard lock(readers_lock);
    idle_readers.push_back(std::move(r));
  };

  // One row group of a column decoded straight into place; false where it
  // does not fit (or does not decode), and the column is read whole instead.
  auto read_pieces = [&](parquet::arrow::FileReader& r, ColumnWork& w, std::size_t f, int g) -> bool {
    auto group = r.parquet_reader()->RowGroup(g);
    auto chunk = group->Column(w.leaf);
    // The chunk has to hold exactly this many rows, or its neighbour's stretch would be overrun or
    // a gap left.
    const std::size_t group_rows = group_start[g + 1] - group_start[g];
    if (*w.kind == PieceKind::Text) return w.text->read_group(*chunk, static_cast<std::size_t>(g));
    // The first task of a number column sizes it, so that each thread faults
    // in its own column's fresh pages.
    std::call_once(w.sized, [&] { w.column = sized_column(*w.kind, static_cast<std::size_t>(rows)); });
    return w.column && read_number_chunk(*chunk, *schema->field(static_cast<int>(f))->type(), group_rows, *w.column,
                                         group_start[g]);
  };

  // Reads the column whole; a thrown Parquet error is a data error.
  auto read_whole = [&](std::size_t f) -> DataResult<Column> {
    // Exceptions are caught here so that the failure stays with this column and the other tasks
    // can go on.
    try {
      auto r = borrow_reader();
      if (!r) return std::unexpected(r.error());
      auto column = whole_column(**r, *schema->field(static_cast<int>(f)), static_cast<int>(f));
      give_back(std::move(*r));
      return column;
    } catch (const std::exception& e) {
      return std::unexpected(DataError::parse(e.what()));
    }
  };
  auto run_task = [&](const Task& task) {
    const std::size_t f = task.field;
    const int g = task.group;
    auto& w = work[f];
    // A whole-column task is the only one for its field, so it writes the result without any count
    // or flag.
    if (g < 0) {
      w.column = read_whole(f);
      return;
    }
    // Once a piece has failed, later tasks skip the decoding but must still count down below, or
    // nobody would complete the column.
    if (!w.unfit) {
      bool fit = false;
      try {
        // Failing to get a reader counts as not fitting. The error itself surfaces only if the
        // whole read fails as well.
        if (auto r = borrow_reader()) {
          fit = read_pieces(**r, w, f, g);
          give_back(std::move(*r));
        }
      } catch (const std::exception&) {
      }
      // No error is recorded at this point, because the whole read decides whether the column is
      // really bad.
      if (!fit) w.unfit = true;
    }
    // The last row group of the column to finish completes it.
    if (w.groups_left.fetch_sub(1) != 1) return;
    // fetch_sub returns the count before subtracting, so with 3 groups the tasks see 3, 2 and 1
    // and only the one seeing 1 gets here. The others are done with w by then, so it needs no
    // lock.
    if (!w.unfit && *w.kind == PieceKind::Text) {
      try {
        w.column = w.text->finish();
      } catch (const std::exception&) {
        w.unfit = true;
      }
    }
    // The text pieces are released before a whole read, so both copies of a large column are not
    // held together.
    w.text.reset();
    // Replaces the column entirely, including any rows that pieces had already written.
    if (w.unfit) w.column = read_whole(f);
  };
  // Arrow's own thread pool: its threads stay up between reads, as
  // pyarrow's do.
  auto ran = arrow::internal::ParallelFor(static_cast<int>(tasks.size()), [&](int t) {
    run_task(tasks[static_cast<std::size_t>(t)]);
    // Tasks report success even when a column failed, since its error waits in w.column. A status
    // of failure from here would concern the parallel loop itself.
    return arrow::Status::OK();
  });
  if (!ran.ok()) return std::unexpected(parse_error(ran));
  std::vector<DataResult<Column>> converted;
  converted.reserve(fields);
  for (auto& w : work) converted.push_back(std::move(w.column));

  Table table;
  for (std::size_t f = 0; f < fields; ++f) {
    // Fields are checked in schema order, so with several bad columns the first one's error is
    // reported, whichever task ended first.
    if (!converted[f]) return std::unexpected(converted[f].error());
    table.names.push_back(schema->field(static_cast<int>(f))->name());
    table.columns.push_back(std::move(*converted[f]));
  }

  // With fields a, b, k and k as the index, the table becomes k, a, b, and k takes its display
  // name. Without usable metadata the schema order stands.
  if (auto index = pandas_index(*schema)) {
    Table ordered;
    for (const auto& [field, display] : *index) {
      for (std::size_t i = 0; i < table.names.size(); ++i) {
        // Only the first column of that name is taken. An index field that matches no column is
        // passed over.
        if (table.names[i] != field) continue;
        ordered.names.push_back(display);
        ordered.columns.push_back(std::move(table.columns[i]));
        // Erasing the used column keeps it from being added again with the rest. It shifts the
        // later positions, so the loop must stop right after.
        table.names.erase(table.names.begin() + static_cast<std::ptrdiff_t>(i));
        table.columns.erase(table.columns.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    // What is left are the ordinary columns, in their schema order.
    for (std::size_t i = 0; i < table.names.size(); ++i) {
      ordered.names.push_back(std::move(table.names[i]));
      ordered.columns.push_back(std::move(table.columns[i]));
    }
    table = std::move(ordered);
  }
  return table;
}

}  // namespace

// Rows are counted from 1 for the reader of the message, and the value shown is the stored one,
// before scaling to nanoseconds.
DataError out_of_range(std::string_view name, std::size_t row, std::int64_t value) {
  return DataError::general(fmt::format("date out of supported range (1677-09-21 to 2262-04-11): column {} row {} holds {}",
                                        pyfmt::py_repr_str(name), row + 1, value));
}

// Turns stored times into nanoseconds, with an empty optional for a missing one. The first value
// that does not fit ends the whole conversion with an error naming its row.
DataResult<std::vector<std::optional<std::int64_t>>> scaled(std::size_t rows,
                                                             const std::function<bool(std::size_t)>& is_null,
                                                             const std::function<std::int64_t(std::size_t)>& stored,
                                                             std::int64_t multiplier, std::string_view name) {
  std::vector<std::optional<std::int64_t>> out;
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    if (is_null(i)) {
      out.emplace_back();
      continue;
    }
    std::int64_t v = stored(i);
    // The smallest 64-bit integer is how pandas stores NaT, so it counts as missing. Scaling it by
    // more than 1 would also overflow and be reported as a bad date.
    if (v == std::numeric_limits<std::int64_t>::min()) {
      out.emplace_back();
      continue;
    }
    std::int64_t ns;
    // For dates counted in days, 106,751 still fits after multiplying by 86,400,000,000,000, while
    // 106,752 overflows the signed 64-bit range.
    if (__builtin_mul_overflow(v, multiplier, &ns)) return std::unexpected(out_of_range(name, i, v));
    out.emplace_back(ns);
  }
  return out;
}

DataResult<Column> arrow_to_column(const arrow::Array& array, std::string_view name) {
  using T = arrow::Type;
  switch (array.type_id()) {
    case T::BOOL: {
      const auto& a = static_cast<const arrow::BooleanArray&>(array);
      Column::Bool out;
      out.values.reserve(a.length());
      // The same codes as for CSV booleans: 2 for missing, 1 for true and 0 for false.
      for (std::int64_t i = 0; i < a.length(); ++i) out.values.push_back(a.IsNull(i) ? 2 : a.Value(i) ? 1 : 0);
      return out;
    }
    case T::INT8: return integer_column<arrow::Int8Type>(array);
    case T::INT16: return integer_column<arrow::Int16Type>(array);
    case T::INT32: return integer_column<arrow::Int32Type>(array);
    case T::INT64: return integer_column<arrow::Int64Type>(array);
    case T::UINT8: return integer_column<arrow::UInt8Type>(array);
    case T::UINT16: return integer_column<arrow::UInt16Type>(array);
    case T::UINT32: return integer_column<arrow::UInt32Type>(array);
    case T::UINT64: {
      const auto& a = static_cast<const arrow::UInt64Array&>(array);
      constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
      // Columns hold signed integers, so a larger value would turn negative when copied. The scan
      // covers the whole column before anything is converted, and null slots are ignored because
      // their content means nothing.
      for (std::int64_t i = 0; i < a.length(); ++i) {
        if (!a.IsNull(i) && a.Value(i) > kMax)
          return error::value(fmt::format("Column {} row {} holds {}, above the largest supported integer ({})",
                                          pyfmt::py_repr_str(name), i + 1, a.Value(i), kMax));
      }
      return integer_column<arrow::UInt64Type>(array);
    }
    case T::HALF_FLOAT: return float_column<arrow::HalfFloatType>(array);
    case T::FLOAT: return float_column<arrow::FloatType>(array);
    case T::DOUBLE: return float_column<arrow::DoubleType>(array);
    case T::TIMESTAMP: {
      const auto& type = static_cast<const arrow::TimestampType&>(*array.type());
      std::optional<Tz> tz;
      // An empty zone name marks timestamps without a zone, and tz then stays empty.
      if (!type.timezone().empty()) {
        auto parsed = Tz::parse(type.timezone());
        // A zone name that cannot be parsed fails the column; the times are not passed on as if
        // they had no zone.
        if (!parsed) return error::value(parsed.error());
        tz = *parsed;
      }
      return time_column<arrow::TimestampArray>(array, unit_multiplier(type.unit()), tz, name);
    }
    // DATE32 counts days and DATE64 milliseconds, hence the two multipliers. Neither carries a
    // time zone.
    case T::DATE32: return time_column<arrow::Date32Array>(array, 86'400'000'000'000, std::nullopt, name);
    case T::DATE64: return time_column<arrow::Date64Array>(array, 1'000'000, std::nullopt, name);
    default: {
      // Types without a case above become text, or an error where Arrow cannot cast them.
      auto text = as_text(array);
      if (!text) return std::unexpected(text.error());
      return Column(std::move(*text));
    }
  }
}

DataResult<Table> read_parquet_bytes(std::string_view bytes, std::uint64_t row_cap, std::size_t column_cap) {
  // The Parquet library reports some corrupt pages by throwing; a bad file
  // is a data error, never a crash.
  try {
    // Cap refusals pass through as general errors, while anything thrown becomes a parse error.
    return read_parquet(bytes, row_cap, column_cap);
  } catch (const std::exception& e) {
    return std::unexpected(DataError::parse(e.what()));
  }
}

}  // namespace qv::table
