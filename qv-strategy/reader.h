// Reading a strategy description from JSON text or a parsed value.
//
// Shape and types only, with Python's data semantics where the description is
// written back as canonical JSON: booleans count as 1 and 0 where a number is
// read, an integer read from a float is truncated toward zero, a bare -0 is
// the integer 0. The first fault ends the read with one message naming the
// record's context word ("sizing: 'window' must be a number"); nothing
// partial is returned. Nesting is bounded at 400 levels before any recursion.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qv-json/pyjson.h"
#include "qv-strategy/error.h"
#include "qv-strategy/ir.h"

namespace qv::ir {

inline constexpr std::size_t kMaxNesting = 400;

std::expected<Strategy, error::StrategyError> from_json(std::string_view text);
std::expected<Strategy, error::StrategyError> strategy_from_value(const pyjson::PyJson& value);

std::expected<Node, std::string> node_from_value(const pyjson::PyJson& value);
std::expected<Condition, std::string> condition_from_value(const pyjson::PyJson& value);
std::expected<Operand, std::string> operand_from_value(const pyjson::PyJson& value);

}  // namespace qv::ir
