// IoError — a failed system call of the report store: the error number (0
// for the store's own refusals) and the text shown for it.
#pragma once

#include <cerrno>
#include <string>

namespace qv::report {

struct IoError {
  int errnum = 0;
  std::string text;

  // "No such file or directory (os error 2)", as the original prints it; a
  // refusal of the store's own is its text alone.
  static IoError from_errno(int errnum);
  static IoError other(std::string text) { return IoError{0, std::move(text)}; }
  bool not_found() const { return errnum == ENOENT; }
};

}  // namespace qv::report
