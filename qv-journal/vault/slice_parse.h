// A slice's data copy read back the way the rest of the lab reads data: as
// a dataset (keeping the symbol list of a wide harness file even where a
// column is empty in its visible part) and prepared for check runs. Any
// failure is data_changed: the copy was checked, so it cannot be the user's.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "qv-data/check_data/prepared.h"
#include "qv-data/frame/frame.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault_error.h"

namespace qv::vault {

struct ParsedSlice {
  Dataset dataset;
  checks::truncate::Prepared prepared;
};

std::expected<ParsedSlice, VaultError> parse_bytes(const SliceRecord& record, std::string bytes);

struct VisibleSlice {
  Dataset dataset;
  checks::truncate::Prepared prepared;
  std::size_t visible_rows = 0;  // bars before the boundary; every row of a harness slice
};

// The first-sight boundary must be a bar time of the data.
std::expected<VisibleSlice, VaultError> parse_visible(const SliceRecord& record, std::string bytes);

}  // namespace qv::vault
