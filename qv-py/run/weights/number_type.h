// The Arrow number types a weights file may hold: the integers and floats of
// fixed width, so that the row count bounds the memory a batch takes.
#pragma once

#include <arrow/type_fwd.h>

namespace qv::weights {

inline bool is_number_type(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::INT8: case arrow::Type::INT16: case arrow::Type::INT32: case arrow::Type::INT64:
    case arrow::Type::UINT8: case arrow::Type::UINT16: case arrow::Type::UINT32: case arrow::Type::UINT64:
    case arrow::Type::HALF_FLOAT: case arrow::Type::FLOAT: case arrow::Type::DOUBLE:
      return true;
    default:
      return false;
  }
}

}  // namespace qv::weights
