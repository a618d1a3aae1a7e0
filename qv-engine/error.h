// EngineError: the one error value of the vectorized engine. Its message is
// what the strategy author sees; the kind only records whether it came from
// the data layer, and no caller tells the kinds apart.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <utility>

#include "qv-data/table/data_error.h"

namespace qv {

struct EngineError {
  enum class Kind { General, Data };
  Kind kind = Kind::General;
  std::string message;

  static EngineError general(std::string m) { return {Kind::General, std::move(m)}; }
  // The data layer's own message-carrying errors stay data errors; its other
  // kinds become general ones. The text is kept either way.
  static EngineError from(const DataError& e) {
    return {e.kind == DataError::Kind::General ? Kind::Data : Kind::General, e.message};
  }
};

inline std::ostream& operator<<(std::ostream& out, const EngineError& e) { return out << e.message; }
inline const std::string& to_string(const EngineError& e) { return e.message; }

template <class T>
using EngineResult = std::expected<T, EngineError>;

namespace engine_error {
inline std::unexpected<EngineError> value(std::string message) {
  return std::unexpected(EngineError::general(std::move(message)));
}
}  // namespace engine_error

}  // namespace qv
