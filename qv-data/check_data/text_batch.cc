/*
 * Turns a table of text-file columns into one Arrow record batch, one array per column. text_batch
 * sends each column through column_array, which picks a builder from the stored type and hands
 * text to text_column. That tries dates, then times of day, then date-times, and takes the first
 * reading that every present cell accepts, or else keeps strings. A cell that does not parse only
 * changes the column's type, while an Arrow error ends the work and comes back as a
 * PrepareFailure.
 */
#include "qv-data/check_data/text_batch.h"

#include <arrow/builder.h>

#include <limits>
#include <vector>

#include "qv-data/check_data/csvtime.h"

namespace qv::checks::truncate {

namespace {

using Result = std::expected<std::shared_ptr<arrow::Array>, PrepareFailure>;

PrepareFailure library(const arrow::Status& st) { return PrepareFailure::failed(st.ToString()); }

template <typename Builder>
Result finish(Builder& b) {
  std::shared_ptr<arrow::Array> out;
  if (auto st = b.Finish(&out); !st.ok()) return std::unexpected(library(st));
  return out;
}

// Every present cell through one reader into one builder; nulls for missing.
template <typename Builder, typename Read>
Result typed(const table::TextCells& cells, Builder&& b, Read read) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    arrow::Status st = cells.missing(i) ? b.AppendNull() : b.Append(read(*cells[i]));
    if (!st.ok()) return std::unexpected(library(st));
  }
  return finish(b);
}

// True as well when no cell is present, so text_column first makes sure that at least one is.
template <typename Parse>
bool all_parse(const table::TextCells& cells, Parse parse) {
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (!cells.missing(i) && !parse(*cells[i])) return false;
  return true;
}

// True when the sum fits in 64 bits. The operands are copies, so out may be the same variable as
// a, as in the chains of date_times.
bool add(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mul(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The date-time column of step 4, or none when the cells are not one.
std::optional<Result> date_times(const table::TextCells& cells) {
  std::vector<std::optional<csvtime::Cell>> parsed(cells.size());
  bool any_offset = false, all_offset = true, any_fraction = false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells.missing(i)) continue;
    parsed[i] = csvtime::parse_cell(*cells[i]);
    if (!parsed[i]) return std::nullopt;
    any_offset |= parsed[i]->offset.has_value();
    all_offset &= parsed[i]->offset.has_value();
    any_fraction |= parsed[i]->has_fraction;
  }
  // One Arrow type covers the whole column, either in UTC or without a zone, so cells with and
  // without an offset cannot share it.
  if (any_offset && !all_offset) return std::nullopt;
  std::vector<std::optional<std::int64_t>> values(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!parsed[i]) continue;
    const auto& c = *parsed[i];
    std::int64_t v = 0;
    // Subtracting the offset gives UTC: 15:30 at an offset of 19800 is 55800 - 19800 = 36000
    // seconds into the day, or 10:00.
    bool ok = mul(c.days, 86400, v) && add(v, c.seconds, v) && add(v, -c.offset.value_or(0), v);
    // One cell with a fraction puts the whole column in nanoseconds, where 64 bits reach only
    // about 292 years either side of 1970. A cell beyond that overflows here.
    if (any_fraction) ok = ok && mul(v, 1'000'000'000, v) && add(v, c.nanos, v);
    if (!ok) return std::nullopt;  // the whole column stays text
    values[i] = v;
  }
  auto type = arrow::timestamp(any_fraction ? arrow::TimeUnit::NANO : arrow::TimeUnit::SECOND,
                               any_offset ? "UTC" : "");
  arrow::TimestampBuilder b(type, arrow::default_memory_pool());
  for (const auto& v : values) {
    arrow::Status st = v ? b.Append(*v) : b.AppendNull();
    if (!st.ok()) return std::unexpected(library(st));
  }
  return finish(b);
}

Result text_column(const table::TextCells& cells) {
  bool any = false;
  for (std::size_t i = 0; i < cells.size() && !any; ++i) any = !cells.missing(i);
  // all_parse would accept a column with no present cells as dates, so such a column skips the
  // attempts and becomes strings.
  if (any) {
    const auto trimmed = [](auto parse) { return [parse](std::string_view s) { return parse(csvtime::infer(s)); }; };
    const auto date = trimmed(csvtime::parse_date);
    const auto clock = trimmed(csvtime::parse_time_of_day);
    // typed parses each cell a second time and dereferences the result unchecked, which holds
    // because all_parse has just accepted the same cells with the same parser.
    if (all_parse(cells, date))
      return typed(cells, arrow::Date32Builder(), [&](std::string_view s) { return static_cast<std::int32_t>(*date(s)); });
    if (all_parse(cells, clock))
      return typed(cells, arrow::Time32Builder(arrow::time32(arrow::TimeUnit::SECOND), arrow::default_memory_pool()),
                   [&](std::string_view s) { return static_cast<std::int32_t>(*clock(s)); });
    if (auto dt = date_times(cells)) return std::move(*dt);
  }
  return typed(cells, arrow::StringBuilder(), [](std::string_view s) { return s; });
}

Result column_array(const table::Column& column) {
  if (const auto* c = column.as<table::Column::Int>()) {
    arrow::Int64Builder b;
    if (auto st = b.AppendValues(c->values); !st.ok()) return std::unexpected(library(st));
    return finish(b);
  }
  if (const auto* c = column.as<table::Column::Float>()) {
    arrow::DoubleBuilder b;
    if (auto st = b.AppendValues(c->values); !st.ok()) return std::unexpected(library(st));
    return finish(b);
  }
  if (const auto* c = column.as<table::Column::Bool>()) {
    arrow::BooleanBuilder b;
    for (auto v : c->values) {
      // 2 marks a missing value and 1 is true; anything else is appended as false.
      arrow::Status st = v == 2 ? b.AppendNull() : b.Append(v == 1);
      if (!st.ok()) return std::unexpected(library(st));
    }
    return finish(b);
  }
  if (const auto* c = column.as<table::Column::Text>()) return text_column(c->values);
  return std::unexpected(PrepareFailure::failed("a typed time column in a text file"));
}

}  // namespace

std::expected<std::shared_ptr<arrow::RecordBatch>, PrepareFailure> text_batch(const table::Table& table) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    auto array = column_array(table.columns[i]);
    if (!array) return std::unexpected(array.error());
    fields.push_back(arrow::field(table.names[i], (*array)->type(), true));
    arrays.push_back(std::move(*array));
  }
  auto batch = arrow::RecordBatch::Make(arrow::schema(std::move(fields)), static_cast<std::int64_t>(table.rows()), arrays);
  // Make does not check its input, so this is where an array whose length differs from
  // table.rows() is caught.
  if (auto st = batch->ValidateFull(); !st.ok()) return std::unexpected(library(st));
  return batch;
}

}  // namespace qv::checks::truncate
