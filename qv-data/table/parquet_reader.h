// Reads a Parquet price file into a column table through Arrow C++: every
// Arrow type mapped to one of the five column kinds, times scaled to
// nanoseconds with their zones kept, and the pandas index put back in front
// under its own names. Row and column caps are checked from the footer
// before any page is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qv-data/table/column.h"
#include "qv-data/table/data_error.h"

namespace arrow {
class Array;
}

namespace qv::table {

DataResult<Table> read_parquet_bytes(std::string_view bytes, std::uint64_t row_cap, std::size_t column_cap);

// One column's joined Arrow array to a column.
DataResult<Column> arrow_to_column(const arrow::Array& array, std::string_view name);

// Stored time values times the multiplier, as nanoseconds; the stored minimum
// is pandas' not-a-time and reads as missing.
DataResult<std::vector<std::optional<std::int64_t>>> scaled(std::size_t rows,
                                                             const std::function<bool(std::size_t)>& is_null,
                                                             const std::function<std::int64_t(std::size_t)>& stored,
                                                             std::int64_t multiplier, std::string_view name);

// "date out of supported range (...): column 'x' row 3 holds 200000".
DataError out_of_range(std::string_view name, std::size_t row, std::int64_t value);

}  // namespace qv::table
