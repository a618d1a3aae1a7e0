// The Python generator: one self-contained script (Python 3.9+, standard
// library only) that reads a long CSV of daily bars named on its command
// line and prints the strategy's target weights as CSV. It embeds the
// reference runtime verbatim, so the strategy code itself stays short.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv-export/common/registry.h"
#include "qv-export/common/syntax.h"
#include "qv-export/export_error.h"
#include "qv-strategy/ir.h"

namespace qv::exporter::py {

common::Syntax python_syntax();
std::vector<std::string> series_lines(const std::vector<common::SeriesSpec>& specs, std::string_view default_frame);
// Validates first: nothing is generated from a description with problems.
std::expected<std::string, ExportError> export_python(const ir::Strategy& s);

}  // namespace qv::exporter::py
