// The pandas description of a Parquet file corrected for the rows and
// categories a check run's data file keeps; one that cannot be corrected is
// dropped rather than carried over wrong.
#pragma once

#include <arrow/record_batch.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv::checks::truncate {

// The rewritten description for a batch of the rebuilt arrays, or none.
std::optional<std::string> own_pandas(std::string_view description, const arrow::RecordBatch& batch);

}  // namespace qv::checks::truncate
