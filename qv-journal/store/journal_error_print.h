// How test failures show a JournalError: by its text.
#pragma once

#include <ostream>

#include "qv-journal/store/journal_error.h"

namespace qv {

inline void PrintTo(const JournalError& e, std::ostream* os) { *os << e.display(); }

}  // namespace qv
