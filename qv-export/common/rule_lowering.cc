/*
 * Lowers rule conditions to expression text for a target language, with a Syntax supplying the
 * spelling and a Registry the series names. cond_expr recurses through the all, any and not nodes
 * down to comparisons, whose operands become literals or lagged series reads. lower_rule applies
 * it to the four rules of a strategy, and the allocation lowering uses it for its if conditions.
 * single_chart_rule is a separate gate that decides whether a strategy fits a target with one
 * symbol.
 */
#include "qv-export/common/rule_lowering.h"

#include <fmt/format.h>

#include <algorithm>

#include "qv-export/text_helpers.h"
#include "qv-strategy/tree.h"

namespace qv::exporter::common {

namespace {

// A constant becomes a literal and registers nothing. An indicator's own ticker wins over the
// default; with neither, the series belongs to the symbol being run. extra_lag is 1 for the
// earlier bar of a cross and is added to the offset, so offset 5 is read at lag 6.
std::string operand(const ir::Operand& op, std::int64_t extra_lag, const Syntax& syntax, Registry& registry,
                    const std::optional<std::string>& default_ticker) {
  const ir::IndicatorRef* r = op.ind();
  if (!r) return syntax.float_literal(std::get<ir::Operand::Const>(op.v).value);
  std::optional<std::string> ticker = r->ticker ? r->ticker : default_ticker;
  std::string name = registry.add(r->indicator, ticker, r->window, r->macd_params());
  // Wider than 64 bits, so that no offset overflows.
  __int128 lag = static_cast<__int128>(r->offset) + extra_lag;
  // The sign is written by hand because the magnitude can need all 64 bits: the largest offset
  // plus 1 is 9223372036854775808, which fits an unsigned 64-bit value but not a signed one.
  std::string lag_text = lag < 0 ? "-" + std::to_string(static_cast<std::uint64_t>(-lag))
                                 : std::to_string(static_cast<std::uint64_t>(lag));
  return syntax.series(name, lag_text);
}

// The parentheses are always written, even around a single child, so that a group can be negated
// or nested without changing how its operators bind.
std::string joined(const std::vector<ir::Condition>& kids, std::string_view joiner, const Syntax& syntax,
                   Registry& registry, const std::optional<std::string>& default_ticker) {
  std::vector<std::string> parts;
  for (const auto& k : kids) parts.push_back(cond_expr(k, syntax, registry, default_ticker));
  return fmt::format("({})", fmt::join(parts, fmt::format(" {} ", joiner)));
}

}  // namespace

// Any operator not listed here becomes "ne", so a new one needs its own case.
std::string_view compare_name(std::string_view op) {
  return op == ">" ? "gt" : op == "<" ? "lt" : op == ">=" ? "ge" : op == "<=" ? "le" : op == "==" ? "eq" : "ne";
}

std::string_view cross_name(std::string_view op) { return op == "crosses_above" ? "xa" : "xb"; }

Syntax c_syntax(std::string_view ref_prefix, std::string_view self_prefix) {
  Syntax s;
  // The prefixes are copied into the closure, since the Syntax outlives this call and the views
  // may not. With "&" as ref_prefix a read becomes at(&s1, t, 3).
  s.series = [ref = std::string(ref_prefix), self = std::string(self_prefix)](std::string_view name,
                                                                              std::string_view lag) {
    return fmt::format("at({}{}{}, t, {})", ref, self, name, lag);
  };
  s.float_literal = c_float;
  s.compare = [](std::string_view op, std::string_view a, std::string_view b) {
    return fmt::format("{}({}, {})", compare_name(op), a, b);
  };
  s.cross = [](std::string_view op, std::string_view a, std::string_view b, std::string_view pa, std::string_view pb) {
    return fmt::format("{}({}, {}, {}, {})", cross_name(op), a, b, pa, pb);
  };
  s.and_joiner = "&&";
  s.or_joiner = "||";
  // No parentheses are needed: the operand is a call, a group in its own parentheses or another
  // negation.
  s.negate = [](std::string_view e) { return fmt::format("!{}", e); };
  return s;
}

std::string cond_expr(const ir::Condition& c, const Syntax& syntax, Registry& registry,
                      const std::optional<std::string>& default_ticker) {
  if (const auto* cmp = std::get_if<ir::Condition::Compare>(&c.v)) {
    if (cmp->op == "crosses_above" || cmp->op == "crosses_below") {
      // Operands are lowered one statement at a time because each may register a series and so fix
      // its number; as arguments of one call their order would be unspecified. The two reads at
      // lag 1 find the names already registered.
      std::string a = operand(cmp->lhs, 0, syntax, registry, default_ticker);
      std::string b = operand(cmp->rhs, 0, syntax, registry, default_ticker);
      std::string pa = operand(cmp->lhs, 1, syntax, registry, default_ticker);
      std::string pb = operand(cmp->rhs, 1, syntax, registry, default_ticker);
      return syntax.cross(cmp->op, a, b, pa, pb);
    }
    std::string a = operand(cmp->lhs, 0, syntax, registry, default_ticker);
    std::string b = operand(cmp->rhs, 0, syntax, registry, default_ticker);
    return syntax.compare(cmp->op, a, b);
  }
  if (const auto* all = std::get_if<ir::Condition::All>(&c.v))
    return joined(all->children, syntax.and_joiner, syntax, registry, default_ticker);
  if (const auto* any = std::get_if<ir::Condition::Any>(&c.v))
    return joined(any->children, syntax.or_joiner, syntax, registry, default_ticker);
  // Not is the one alternative left; std::get throws if the variant ever holds something else.
  return syntax.negate(cond_expr(*std::get<ir::Condition::Not>(c.v).child, syntax, registry, default_ticker));
}

// The flags point into p, so p must stay alive and in place while they are used. A rule the
// strategy lacks is still listed, with an empty optional behind its pointer.
std::array<RuleFlag, 4> rule_flags(const RuleProgram& p) {
  return {RuleFlag{"long_entry", &p.long_entry, "long entry"}, RuleFlag{"long_exit", &p.long_exit, "long exit"},
          RuleFlag{"short_entry", &p.short_entry, "short entry"}, RuleFlag{"short_exit", &p.short_exit, "short exit"}};
}

// The number is part of the exported settings, where 0 is fixed_fraction. Any kind other than the
// two named gives 2.
int size_kind(const ir::Sizing& sizing) {
  return sizing.kind == "fixed_fraction" ? 0 : sizing.kind == "equal_weight" ? 1 : 2;
}

// A missing stop is written as zero, which the exported script reads as off.
std::string stop_literal(const std::optional<ir::IntOrFloat>& stop) {
  return c_float(stop ? ir::as_double(*stop) : 0.0);
}

RuleProgram lower_rule(const ir::RuleStrategy& s, const Syntax& syntax) {
  RuleProgram p;
  p.strategy = &s;
  // Must come before the conditions are lowered: it gives the volatility series the first name,
  // s0. The order of the four rules below fixes the remaining numbers in the same way.
  if (s.sizing.kind == "inverse_vol") p.vol = p.registry.add("std_return", std::nullopt, s.sizing.window, {});
  auto lower = [&](const std::optional<ir::Condition>& c) -> std::optional<std::string> {
    if (!c) return std::nullopt;
    return cond_expr(*c, syntax, p.registry, std::nullopt);
  };
  p.long_entry = lower(s.long_entry);
  p.long_exit = lower(s.long_exit);
  p.short_entry = lower(s.short_entry);
  p.short_exit = lower(s.short_exit);
  return p;
}

// On success the pointer leads into s, which must outlive it. An allocation is refused at once,
// while the problems of a rule are collected so that the caller sees them together.
std::expected<const ir::RuleStrategy*, ExportError> single_chart_rule(const ir::Strategy& s, std::string_view target,
                                                                      std::string_view allocation_refusal,
                                                                      std::string_view count_refusal,
                                                                      std::string_view symbol_word) {
  auto refuse = [&](std::vector<std::string> problems) {
    return std::unexpected(ExportError::not_expressible(std::string(target), std::move(problems)));
  };
  const ir::RuleStrategy* r = s.rule();
  if (!r) return refuse({std::string(allocation_refusal)});
  std::vector<std::string> problems;
  // An empty symbol list is refused here too, as "0 symbols".
  if (r->symbols.size() != 1) problems.push_back(fmt::format("symbols: {} symbols; {}", r->symbols.size(), count_refusal));
  const std::pair<const char*, const std::optional<ir::Condition>*> rules[] = {
      {"long_entry", &r->long_entry}, {"long_exit", &r->long_exit},
      {"short_entry", &r->short_entry}, {"short_exit", &r->short_exit}};
  for (const auto& [name, c] : rules) {
    if (!*c) continue;
    for (const ir::IndicatorRef* ref : ir::condition_refs(**c)) {
      // A reference without a ticker follows the symbol being run, so it fits any chart.
      if (!ref->ticker) continue;
      bool traded = std::find(r->symbols.begin(), r->symbols.end(), *ref->ticker) != r->symbols.end();
      if (!traded)
        problems.push_back(fmt::format("{}: reads ticker '{}', which is not the {}", name, *ref->ticker, symbol_word));
    }
  }
  if (!problems.empty()) return refuse(std::move(problems));
  return r;
}

}  // namespace qv::exporter::common
