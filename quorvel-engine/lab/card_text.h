// The words of a result card: whole numbers with thousands separators and
// one plain sentence per check row that has a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv-json/value.h"

namespace qv::card {

// |x| to the nearest whole number (halves to even), grouped by ",", with
// "-" when x < -0.5: 1234567.4 gives "1,234,567", -0.4 gives "0".
std::string whole(double x);

// The sentence of a check row, or none. `n_returns` is the number of the
// run's returns when they could be read.
std::optional<std::string> plain(const json::Object& check, std::uint64_t trials_counted,
                                 std::optional<std::uint64_t> n_returns);

}  // namespace qv::card
