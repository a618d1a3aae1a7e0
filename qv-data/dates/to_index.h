// The time column of a table turned into a frame's time index, with messages
// worded like pandas' to_datetime.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-data/frame/index.h"
#include "qv-data/table/column.h"
#include "qv-data/table/data_error.h"

namespace qv {

enum class DateOrder { DayFirst, MonthFirst };

namespace dates {

// The given preference, or the order the column's numeric dates settle;
// none when it has no numeric text date.
DataResult<std::optional<DateOrder>> infer_date_order(const table::Column& column, std::optional<DateOrder> given);

DataResult<frame::Index> to_time_index(const table::Column& column, std::optional<std::string_view> tz,
                                       std::optional<DateOrder> order);

std::string out_of_range(std::string_view cell);

}  // namespace dates
}  // namespace qv
