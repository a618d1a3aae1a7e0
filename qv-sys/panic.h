// qv::sys::panic — end the current request task the way a bug does.
//
// Throws a PanicError that carries where it was raised. The request loop
// catches it (and every other exception) at the task's edge, records the
// place in the last-panic record and answers the request as an internal
// error; nothing else of the engine stops.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace qv::sys {

class PanicError : public std::runtime_error {
 public:
  PanicError(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw PanicError(message, where);
}

}  // namespace qv::sys
