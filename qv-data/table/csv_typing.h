// Column typing of CSV cells: the pandas rules that make a column of text
// cells integers, floats, booleans or text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/table/column.h"

namespace qv::table {

using RecordFields = std::span<const std::string_view>;

// Types field `column` of each data record; a record without that field, or
// whose field is a missing-value token, has a missing cell.
Column infer_text_column(std::span<const RecordFields> records, std::size_t column, bool tab, bool is_symbol);

// Types every column of the records, large tables in row blocks side by side.
std::vector<Column> type_columns(std::span<const RecordFields> data, const std::vector<std::string>& names, bool tab,
                                 const std::optional<std::string>& symbol);

// Joins the typed row blocks of one column when they agree on a kind: the
// rules then give the whole column that kind and these values. None when
// they disagree, and the column has to be typed as a whole.
std::optional<Column> join_blocks(std::span<Column> blocks);

}  // namespace qv::table
