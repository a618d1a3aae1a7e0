// Columns rebuilt to hold only their own values before a check run's data
// file is written: values under null slots zeroed, dictionaries without the
// values no row uses, view arrays compacted. Then the bytes of a cut file
// depend only on the rows it keeps. Types whose copy cannot be made that way
// are refused with their display text.
#pragma once

#include <arrow/array.h>
#include <arrow/type.h>

#include <expected>
#include <memory>
#include <string>

namespace qv::checks::truncate {

// nested: the array lies inside a struct, list or map, where dictionaries and
// views are refused.
std::expected<std::shared_ptr<arrow::Array>, std::string> own_values(const std::shared_ptr<arrow::Array>& array,
                                                                    bool nested);

// Null slots copied as zero-filled or empty values; an array without nulls
// is returned as it is.
std::expected<std::shared_ptr<arrow::Array>, std::string> canonical_nulls(const std::shared_ptr<arrow::Array>& array);

// The field for a rebuilt array: its name, flags and dictionary identity, and
// of its metadata only the extension keys and the Parquet field id.
std::shared_ptr<arrow::Field> own_field(const arrow::Field& field, const arrow::Array& array);

}  // namespace qv::checks::truncate
