// Columns of the data layer as Arrow arrays, for the table a strategy reads.
// Times are nanoseconds in the zone Arrow and pandas name it by.
#pragma once

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv-data/table/column.h"
#include "qv-data/time/tz.h"

namespace qv::input {

// An IANA name as it stands; a fixed offset as "+05:30", the form Arrow reads.
std::string arrow_zone(const Tz& tz);
std::shared_ptr<arrow::DataType> time_type(const std::optional<Tz>& tz);

arrow::Result<std::shared_ptr<arrow::Array>> time_array(const std::vector<std::int64_t>& ns, const std::optional<Tz>& tz);
arrow::Result<std::shared_ptr<arrow::Array>> float_array(const std::vector<double>& values);
arrow::Result<std::shared_ptr<arrow::Array>> text_array(const std::vector<std::string>& values);
// The column's rows at `rows`, in the Arrow type of its kind: integers as
// int64, floats as float64 (NaN kept), booleans, text and times with nulls
// where an entry is missing.
arrow::Result<std::shared_ptr<arrow::Array>> column_array(const table::Column& column, std::span<const std::size_t> rows);

}  // namespace qv::input
