// Why a data file could not be prepared for check runs: it has no time
// column, or something else failed, with the failure's own words.
#pragma once

#include <string>

namespace qv::checks::truncate {

struct PrepareFailure {
  bool no_time_column = false;
  std::string detail;  // empty for no_time_column

  static PrepareFailure no_time() { return {true, {}}; }
  static PrepareFailure failed(std::string detail) { return {false, std::move(detail)}; }
  friend bool operator==(const PrepareFailure&, const PrepareFailure&) = default;
};

}  // namespace qv::checks::truncate
