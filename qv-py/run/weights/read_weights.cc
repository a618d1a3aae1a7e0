#include "qv-py/run/weights/read_weights.h"

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <arrow/util/float16.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "qv-py/run/weights/number_type.h"
#include "qv-sys/os_error.h"

namespace qv::weights {

namespace {

using std::unexpected;

bool is_time(const arrow::DataType& t) {
  return t.id() == arrow::Type::TIMESTAMP || t.id() == arrow::Type::DATE32 || t.id() == arrow::Type::DATE64;
}

// The weight types the file may hold: numbers, booleans and all-null columns.
bool is_weight_type(const arrow::DataType& t) {
  return t.id() == arrow::Type::NA || t.id() == arrow::Type::BOOL || is_number_type(t.id());
}

// Every slot converted in place, then the null ones set to NaN: a column of
// doubles is one copy.
template <typename ArrayT>
void append_numbers(const arrow::Array& a, std::vector<double>& out) {
  const auto& typed = static_cast<const ArrayT&>(a);
  const auto n = static_cast<std::size_t>(typed.length());
  const std::size_t start = out.size();
  out.resize(start + n);
  double* to = out.data() + start;
  if constexpr (std::is_same_v<ArrayT, arrow::DoubleArray>) {
    if (n) std::memcpy(to, typed.raw_values(), n * sizeof(double));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<ArrayT, arrow::HalfFloatArray>)
        to[i] = arrow::util::Float16::FromBits(typed.Value(i)).ToDouble();
      else
        to[i] = static_cast<double>(typed.Value(i));
    }
  }
  if (typed.null_count() == 0) return;
  for (std::size_t i = 0; i < n; ++i)
    if (typed.IsNull(static_cast<int64_t>(i))) to[i] = std::numeric_limits<double>::quiet_NaN();
}

void append_weights(const arrow::Array& a, std::vector<double>& out) {
  switch (a.type_id()) {
    case arrow::Type::NA: out.insert(out.end(), a.length(), std::numeric_limits<double>::quiet_NaN()); break;
    case arrow::Type::BOOL: append_numbers<arrow::BooleanArray>(a, out); break;
    case arrow::Type::INT8: append_numbers<arrow::Int8Array>(a, out); break;
    case arrow::Type::INT16: append_numbers<arrow::Int16Array>(a, out); break;
    case arrow::Type::INT32: append_numbers<arrow::Int32Array>(a, out); break;
    case arrow::Type::INT64: append_numbers<arrow::Int64Array>(a, out); break;
    case arrow::Type::UINT8: append_numbers<arrow::UInt8Array>(a, out); break;
    case arrow::Type::UINT16: append_numbers<arrow::UInt16Array>(a, out); break;
    case arrow::Type::UINT32: append_numbers<arrow::UInt32Array>(a, out); break;
    case arrow::Type::UINT64: append_numbers<arrow::UInt64Array>(a, out); break;
    case arrow::Type::HALF_FLOAT: append_numbers<arrow::HalfFloatArray>(a, out); break;
    case arrow::Type::FLOAT: append_numbers<arrow::FloatArray>(a, out); break;
    case arrow::Type::DOUBLE: append_numbers<arrow::DoubleArray>(a, out); break;
    default: break;  // refused before any batch was read
  }
}

// Nanoseconds per unit of a time column.
int64_t ns_per_unit(const arrow::DataType& t) {
  if (t.id() == arrow::Type::DATE32) return 86'400'000'000'000;
  if (t.id() == arrow::Type::DATE64) return 1'000'000;
  switch (static_cast<const arrow::TimestampType&>(t).unit()) {
    case arrow::TimeUnit::SECOND: return 1'000'000'000;
    case arrow::TimeUnit::MILLI: return 1'000'000;
    case arrow::TimeUnit::MICRO: return 1'000;
    case arrow::TimeUnit::NANO: return 1;
  }
  return 1;
}

std::expected<void, std::string> append_times(const arrow::Array& a, std::vector<int64_t>& out) {
  const int64_t scale = ns_per_unit(*a.type());
  // Every time type is a 32- or 64-bit count of its unit.
  std::shared_ptr<arrow::Array> wide;
  if (a.type_id() == arrow::Type::DATE32) {
    auto view = a.View(arrow::int32());
    if (!view.ok()) return unexpected("time column: " + view.status().message());
    wide = *view;
  } else {
    auto view = a.View(arrow::int64());
    if (!view.ok()) return unexpected("time column: " + view.status().message());
    wide = *view;
  }
  for (int64_t i = 0; i < a.length(); ++i) {
    if (a.IsNull(i)) return unexpected("the weights time column has an empty value");
    int64_t v = a.type_id() == arrow::Type::DATE32 ? static_cast<const arrow::Int32Array&>(*wide).Value(i)
                                                    : static_cast<const arrow::Int64Array&>(*wide).Value(i);
    int64_t ns;
    if (__builtin_mul_overflow(v, scale, &ns))
      return unexpected("time column: " + a.type()->ToString() + " value " + std::to_string(v) +
                        " is out of bounds for timestamp[ns]");
    out.push_back(ns);
  }
  return {};
}

}  // namespace

std::uint64_t max_file_bytes(std::uint64_t cell_limit) {
  const std::uint64_t slack = 64ull << 20;
  if (cell_limit > (std::numeric_limits<std::uint64_t>::max() - slack) / 9) return std::numeric_limits<std::uint64_t>::max();
  return cell_limit * 9 + slack;
}

namespace {

// Files of this size and more give Arrow's memory back to the system once
// read; below it the pool keeps it for the next read (a grid's next set).
constexpr std::uint64_t kGiveBackBytes = std::uint64_t{1} << 24;

// The reading itself; `file_bytes` is the file's size once it is known.
std::expected<Weights, std::string> read_file(const std::filesystem::path& path, std::uint64_t cell_limit,
                                              std::uint64_t& file_bytes) {
  // Non-blocking, so that a FIFO in place of the file cannot hang the engine.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unexpected(sys::failure_text("cannot open the weights", errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return unexpected(sys::failure_text("cannot open the weights", err));
  }
  file_bytes = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(std::string("cannot open the weights: not a file"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_file_bytes(cell_limit)) {
    ::close(fd);
    return unexpected("the weights file has " + std::to_string(st.st_size) + " bytes; the limit is " +
                      std::to_string(max_file_bytes(cell_limit)) + " bytes");
  }
  auto file = arrow::io::ReadableFile::Open(fd);  // owns fd from here
  if (!file.ok()) {
    ::close(fd);
    return unexpected("cannot open the weights: " + file.status().ToString());
  }
  // The file is read once, whole (its size is bounded above): the footer, the
  // batches' metadata counted below and their bodies are then slices of it,
  // where reading from the file would read every batch twice.
  auto bytes = (*file)->ReadAt(0, st.st_size);
  if (!bytes.ok()) return unexpected("bad weights file: " + bytes.status().message());
  auto reader = arrow::ipc::RecordBatchFileReader::Open(std::make_shared<arrow::io::BufferReader>(*bytes));
  if (!reader.ok()) return unexpected("bad weights file: " + reader.status().message());
  auto schema = (*reader)->schema();

  // The declared row counts come from the batches' metadata alone.
  auto rows = (*reader)->CountRows();
  if (!rows.ok()) return unexpected("bad weights file: " + rows.status().message());
  const std::uint64_t nrows = static_cast<std::uint64_t>(*rows);
  const std::uint64_t ncols = static_cast<std::uint64_t>(schema->num_fields());
  std::uint64_t cells;
  if (__builtin_mul_overflow(nrows, ncols, &cells)) cells = std::numeric_limits<std::uint64_t>::max();
  if (cells > cell_limit)
    return unexpected("the weights table has " + std::to_string(nrows) + " rows x " + std::to_string(ncols) +
                      " columns; the limit is " + std::to_string(cell_limit) + " cells");
  for (const auto& field : schema->fields()) {
    if (!is_time(*field->type()) && !is_weight_type(*field->type())) return unexpected(field->name() + ": not numeric");
  }

  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  batches.reserve((*reader)->num_record_batches());
  for (int i = 0; i < (*reader)->num_record_batches(); ++i) {
    auto batch = (*reader)->ReadRecordBatch(i);
    if (!batch.ok()) return unexpected("bad weights file: " + batch.status().message());
    if (auto valid = (*batch)->ValidateFull(); !valid.ok()) return unexpected("bad weights file: " + valid.message());
    batches.push_back(std::move(*batch));
  }

  Weights out;
  for (int c = 0; c < schema->num_fields(); ++c) {
    const auto& field = schema->field(c);
    if (is_time(*field->type())) {
      // The last time column wins.
      out.times.clear();
      out.times.reserve(nrows);
      out.zone.reset();
      if (field->type()->id() == arrow::Type::TIMESTAMP) {
        const auto& tz = static_cast<const arrow::TimestampType&>(*field->type()).timezone();
        if (!tz.empty()) out.zone = tz;
      }
      for (const auto& b : batches)
        if (auto r = append_times(*b->column(c), out.times); !r) return unexpected(r.error());
      continue;
    }
    std::vector<double> values;
    values.reserve(nrows);
    for (const auto& b : batches) append_weights(*b->column(c), values);
    out.names.push_back(field->name());
    out.columns.push_back(std::move(values));
  }
  if (out.names.empty()) return unexpected("the weights table has no weight columns");
  return out;
}

}  // namespace

std::expected<Weights, std::string> read_weights(const std::filesystem::path& path, std::uint64_t cell_limit) {
  std::uint64_t bytes = 0;
  auto weights = read_file(path, cell_limit, bytes);
  // The file's bytes and batches are freed by now, but Arrow's pool keeps
  // their pages: a large set would score and record beside them.
  if (bytes >= kGiveBackBytes) arrow::default_memory_pool()->ReleaseUnused();
  return weights;
}

}  // namespace qv::weights
