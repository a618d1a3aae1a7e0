// The single entry of the code exporter: the whole source file of a strategy
// description in one of six languages (python, pine, mql5, cpp, rust,
// csharp; exact names), or why there is none. The description is validated
// before any generator runs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qv-export/export_error.h"
#include "qv-strategy/ir.h"

namespace qv::exporter {

std::expected<std::string, ExportError> export_code(const ir::Strategy& s, std::string_view language);

}  // namespace qv::exporter
