// The Pine generator: a Pine Script v6 strategy for one rule strategy on its
// chart's symbol, with the reference's indicators and position state machine
// written bar by bar; it plots the target position and moves the strategy to
// it. Refuses invalid descriptions, allocation trees, more or fewer than one
// symbol, and rules that read another ticker.
#pragma once

#include <expected>
#include <string>

#include "qv-export/common/syntax.h"
#include "qv-export/export_error.h"
#include "qv-strategy/ir.h"

namespace qv::exporter::pine {

common::Syntax pine_syntax();
std::expected<std::string, ExportError> export_pine(const ir::Strategy& s);

}  // namespace qv::exporter::pine
