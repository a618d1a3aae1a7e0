// DataError: the one error value of the data layer. Its text is what the user
// sees, worded like pandas' own messages where pandas has one.
#pragma once

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>
#include <utility>

namespace qv {

struct DataError {
  enum class Kind { General, MissingColumn, Parse };
  Kind kind = Kind::General;
  std::string message;

  static DataError general(std::string m) { return {Kind::General, std::move(m)}; }
  static DataError missing_column(std::string m) { return {Kind::MissingColumn, std::move(m)}; }
  static DataError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
};

// Shown as its message alone, whatever the kind.
inline std::ostream& operator<<(std::ostream& out, const DataError& e) { return out << e.message; }
inline const std::string& to_string(const DataError& e) { return e.message; }

template <class T>
using DataResult = std::expected<T, DataError>;

namespace error {
// A failure of the general kind with a fixed message, in place of a result.
inline std::unexpected<DataError> value(std::string message) {
  return std::unexpected(DataError::general(std::move(message)));
}
// A table wider than the reader's column cap, refused before any column is read.
std::unexpected<DataError> too_many_columns(std::size_t columns, std::size_t cap);
}  // namespace error

}  // namespace qv
