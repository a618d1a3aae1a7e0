// The name an I/O error's kind goes by in the engine's standard-error lines
// ("NotFound", "PermissionDenied", "NotADirectory", ..., "Other").
#pragma once

#include <string_view>

namespace qv::backtest {

std::string_view io_kind_name(int os_error);

}  // namespace qv::backtest
