// Reads a comma- or tab-separated price file into a column table the way
// pandas reads it: missing-value tokens, number text, booleans, de-duplicated
// names and messages. Tab mode (".tsv") and comma mode (".csv", ".txt", with
// the delimiter guessed from the first line) follow two different pandas
// readers and differ in blank lines, quoting, booleans and number text.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/table/column.h"
#include "qv-data/table/data_error.h"

namespace qv::table {

// Given the unique column names, the name of the column that holds symbols.
using SymbolColumnFn = std::function<DataResult<std::optional<std::string>>(const std::vector<std::string>&)>;

// A header wider than column_cap is refused before any column is typed.
DataResult<Table> read_csv_bytes(std::string_view bytes, std::string_view path, bool tab,
                                 const SymbolColumnFn& symbol_column, std::size_t column_cap);

}  // namespace qv::table
