// Rule lowering: the conditions of a rule strategy as boolean expressions of
// a target language, evaluated per bar t, with every indicator series they
// read registered once. Also the check by which single-chart targets refuse
// what they cannot express.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-export/common/registry.h"
#include "qv-export/common/syntax.h"
#include "qv-export/export_error.h"
#include "qv-strategy/ir.h"

namespace qv::exporter::common {

struct RuleProgram {
  Registry registry;
  std::optional<std::string> long_entry, long_exit, short_entry, short_exit;
  std::optional<std::string> vol;  // the volatility series of "inverse_vol" sizing
  const ir::RuleStrategy* strategy = nullptr;
};

// One of the four flags of a rule program: its variable name, its
// expression (absent when the strategy has no such condition) and its label.
struct RuleFlag {
  const char* name;
  const std::optional<std::string>* expr;
  const char* label;
};
// long_entry, long_exit, short_entry, short_exit, always in this order.
std::array<RuleFlag, 4> rule_flags(const RuleProgram& p);
// The sizing kind as the runtimes' run_rule takes it: 0 fixed_fraction,
// 1 equal_weight, 2 any other (inverse_vol).
int size_kind(const ir::Sizing& sizing);
// A stop as a C-family float literal; an absent stop is 0.0.
std::string stop_literal(const std::optional<ir::IntOrFloat>& stop);

// The runtimes' name of a comparison: gt, lt, ge, le, eq for > < >= <= ==,
// ne for any other (!=); of a crossing: xa for crosses_above, xb otherwise.
std::string_view compare_name(std::string_view op);
std::string_view cross_name(std::string_view op);

// The C-family forms (at, gt, lt, ..., xa, xb), with the two prefixes put
// before a series name.
Syntax c_syntax(std::string_view ref_prefix = "", std::string_view self_prefix = "");

std::string cond_expr(const ir::Condition& c, const Syntax& syntax, Registry& registry,
                      const std::optional<std::string>& default_ticker);
RuleProgram lower_rule(const ir::RuleStrategy& s, const Syntax& syntax);

std::expected<const ir::RuleStrategy*, ExportError> single_chart_rule(const ir::Strategy& s, std::string_view target,
                                                                      std::string_view allocation_refusal,
                                                                      std::string_view count_refusal,
                                                                      std::string_view symbol_word);

}  // namespace qv::exporter::common
