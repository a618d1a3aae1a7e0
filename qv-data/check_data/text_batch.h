// A text file's column table as one Arrow record batch: numbers and booleans
// as they are, text columns typed as dates, times of day or date-times when
// every cell reads so, else kept as text.
#pragma once

#include <arrow/record_batch.h>

#include <expected>
#include <memory>

#include "qv-data/check_data/prepare_failure.h"
#include "qv-data/table/column.h"

namespace qv::checks::truncate {

std::expected<std::shared_ptr<arrow::RecordBatch>, PrepareFailure> text_batch(const table::Table& table);

}  // namespace qv::checks::truncate
