// Which column of a price file plays each of the eight roles, from its
// header names and, where a table is at hand, from which columns hold numbers.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-data/table/column.h"
#include "qv-data/table/data_error.h"

namespace qv::loaders {

// Field to column name, in the order the roles were settled.
using Roles = frame::Ordered<std::string>;
using Mapping = frame::Ordered<std::string>;

DataResult<Roles> infer(const std::vector<std::string>& names, const Mapping& mapping, const table::Table* table);
DataResult<Roles> infer_columns(const std::vector<std::string>& names, const Mapping& mapping);

// Trimmed of Unicode whitespace, lower-cased, "-" as a space, inner
// whitespace runs as one space.
std::string norm(std::string_view name);

// The table's columns, in table order, whose values are more than half numbers.
std::vector<std::string> numeric_columns(const table::Table& table, const std::set<std::string>& leave_out);

const std::string* role(const Roles& roles, std::string_view field);

}  // namespace qv::loaders
