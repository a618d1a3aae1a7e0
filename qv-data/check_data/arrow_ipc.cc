// Prepared::arrow_bytes and ipc_bytes: a check run's data file in memory.
#include <arrow/array/concatenate.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/key_value_metadata.h>

#include <algorithm>

#include "qv-data/check_data/own_pandas.h"
#include "qv-data/check_data/own_values.h"
#include "qv-data/check_data/prepared.h"

namespace qv::checks::truncate {

namespace {

PrepareFailure failed(std::string detail) { return PrepareFailure::failed(std::move(detail)); }

// The rows whose keep flag is set, in order: runs of kept rows sliced and
// joined into fresh arrays.
std::expected<std::shared_ptr<arrow::RecordBatch>, PrepareFailure> filter(const arrow::RecordBatch& batch,
                                                                          const std::vector<bool>& keep) {
  // Flags 1,1,0,1 give the runs (0,2) and (3,1) with kept at 3. keep needs one flag per row of
  // batch.
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // (offset, length)
  std::int64_t kept = 0;
  for (std::size_t i = 0; i < keep.size();) {
    if (!keep[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < keep.size() && keep[j]) ++j;
    runs.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j - i));
    kept += static_cast<std::int64_t>(j - i);
    i = j;
  }
  // Concatenate needs at least one piece, so an empty selection returns here, with the schema and
  // no rows.
  if (runs.empty()) return batch.Slice(0, 0);
  // With all rows kept the columns are shared, not copied.
  if (kept == batch.num_rows()) return arrow::RecordBatch::Make(batch.schema(), kept, batch.columns());
  arrow::ArrayVector columns;
  for (const auto& column : batch.columns()) {
    arrow::ArrayVector pieces;
    for (auto [offset, length] : runs) pieces.push_back(column->Slice(offset, length));
    auto joined = arrow::Concatenate(pieces);
    if (!joined.ok()) return std::unexpected(failed(joined.status().ToString()));
    columns.push_back(*joined);
  }
  return arrow::RecordBatch::Make(batch.schema(), kept, std::move(columns));
}

}  // namespace

// Serialises a batch as an Arrow IPC file. The columns are first rebuilt with own_values and
// own_field, and the schema metadata is reduced to the "pandas" entry, itself passed through
// own_pandas; other keys are dropped, and without a usable entry no schema metadata is written. A
// failed rebuild or write returns a PrepareFailure with its message.
std::expected<std::string, PrepareFailure> ipc_bytes(const arrow::RecordBatch& batch) {
  arrow::ArrayVector arrays;
  arrow::FieldVector fields;
  for (int i = 0; i < batch.num_columns(); ++i) {
    auto owned = own_values(batch.column(i), false);
    if (!owned) return std::unexpected(failed(owned.error()));
    // Must come before the move below, which empties owned.
    fields.push_back(own_field(*batch.schema()->field(i), **owned));
    arrays.push_back(std::move(*owned));
  }
  // A first batch without metadata, because own_pandas is given the rebuilt columns to work from;
  // the second one below adds its result.
  auto rebuilt = arrow::RecordBatch::Make(arrow::schema(fields), batch.num_rows(), arrays);
  std::shared_ptr<const arrow::KeyValueMetadata> metadata;
  if (const auto& md = batch.schema()->metadata()) {
    if (auto found = md->Get("pandas"); found.ok()) {
      if (auto pandas = own_pandas(*found, *rebuilt))
        metadata = arrow::key_value_metadata({"pandas"}, {*pandas});
    }
  }
  rebuilt = arrow::RecordBatch::Make(arrow::schema(fields, metadata), batch.num_rows(), arrays);
  // Stops an inconsistent batch before any bytes are written.
  if (auto st = rebuilt->Validate(); !st.ok()) return std::unexpected(failed(st.ToString()));

  auto sink = arrow::io::BufferOutputStream::Create();
  if (!sink.ok()) return std::unexpected(failed(sink.status().ToString()));
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  options.alignment = 64;
  auto writer = arrow::ipc::MakeFileWriter(*sink, rebuilt->schema(), options);
  if (!writer.ok()) return std::unexpected(failed(writer.status().ToString()));
  if (auto st = (*writer)->WriteRecordBatch(*rebuilt); !st.ok()) return std::unexpected(failed(st.ToString()));
  // Close writes the file footer, so it has to precede Finish; without it readers can't open the
  // result as a file.
  if (auto st = (*writer)->Close(); !st.ok()) return std::unexpected(failed(st.ToString()));
  auto buffer = (*sink)->Finish();
  if (!buffer.ok()) return std::unexpected(failed(buffer.status().ToString()));
  return (*buffer)->ToString();
}

// With a cut, keeps the rows up to and including the distinct time at that index. For times
// 1,1,2,3, distinct times 1,2,3 and cut 1, last is 2 and the first three rows stay. The test is on
// time, not position, so rows sharing the last time stay together.
std::expected<std::string, PrepareFailure> Prepared::arrow_bytes(std::optional<std::size_t> cut) const {
  if (!cut) return ipc_bytes(*batch);
  const std::int64_t last = distinct_times.at(*cut);
  std::vector<bool> keep(times.size());
  std::transform(times.begin(), times.end(), keep.begin(), [&](std::int64_t t) { return t <= last; });
  auto kept = filter(*batch, keep);
  if (!kept) return std::unexpected(kept.error());
  return ipc_bytes(**kept);
}

}  // namespace qv::checks::truncate
