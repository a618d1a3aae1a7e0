// ValidateError: the one error of the statistics library. Its text is a
// lower-case phrase shown to users as it stands; callers map it by that text.
#pragma once

#include <expected>
#include <string>

namespace qv {

struct ValidateError {
  std::string message;
  bool operator==(const ValidateError&) const = default;
};

template <class T>
using ValidateResult = std::expected<T, ValidateError>;

namespace error {

// A failed result carrying a copy of the text, whatever the success type.
inline std::unexpected<ValidateError> invalid(std::string message) {
  return std::unexpected(ValidateError{std::move(message)});
}

}  // namespace error
}  // namespace qv
