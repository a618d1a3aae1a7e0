/*
 * Writes one rule strategy as a Pine Script v6 strategy for a single chart symbol. The description
 * is validated and reduced to its rule, then lowered with a Pine syntax table that decides how
 * series, comparisons and logic are spelled. The lowered series and flags become one script line
 * each, followed by a position state machine and the order calls. Pine runs the script once per
 * bar, so there is no loop over history: state that must survive a bar sits in var variables.
 * Sizing and stops are settled while exporting, so the script contains just the branches this
 * strategy needs.
 */
#include "qv-export/pine/pine_export.h"

#include <fmt/format.h>

#include <set>

#include "qv-export/common/rule_lowering.h"
#include "qv-export/pine/pine_runtime_text.h"
#include "qv-export/text_helpers.h"
#include "qv-strategy/validate.h"

namespace qv::exporter::pine {

namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kLabel = "Pine Script";
constexpr std::string_view kAllocation =
    "root: allocation trees hold several assets; a Pine strategy trades one chart symbol. Export to Python, C++, Rust "
    "or C# instead.";
constexpr std::string_view kCount = "a Pine strategy runs on one chart symbol. Export one strategy per symbol.";

// The signal length is part of the name, so 12/26/9 and 12/26/5 get separate variables,
// macd_12_26_9 and macd_12_26_5, and their _sig lines can't clash.
std::string macd_name(const common::SeriesSpec& s) {
  return fmt::format("macd_{}_{}_{}", s.macd.fast, s.macd.slow, s.macd.signal);
}

// Each kind maps to a Pine built-in or to a runtime helper with the prefix f_. The MACD kinds
// return names instead of calls, so series_lines must have declared those variables first.
std::string expression(const common::SeriesSpec& s) {
  const std::string w = s.window_str();
  if (s.kind == "price") return "close";
  if (s.kind == "sma") return fmt::format("ta.sma(close, {})", w);
  if (s.kind == "ema") return fmt::format("f_ema(close, {})", w);
  if (s.kind == "rsi") return fmt::format("f_rsi(close, {})", w);
  if (s.kind == "bbz") return fmt::format("f_bbz(close, {})", w);
  if (s.kind == "atr") return fmt::format("f_atr({})", w);
  if (s.kind == "std_price") return fmt::format("ta.stdev(close, {})", w);
  if (s.kind == "std_return") return fmt::format("ta.stdev(f_ret(close), {})", w);
  if (s.kind == "ma_returns") return fmt::format("ta.sma(f_ret(close), {})", w);
  // With window 20 this is close / close[20] - 1.0, which is na until 20 earlier bars exist.
  if (s.kind == "cum_return") return fmt::format("close / close[{}] - 1.0", w);
  if (s.kind == "max_drawdown") return fmt::format("f_maxdd(close, {})", w);
  if (s.kind == "highest") return fmt::format("ta.highest(close, {})", w);
  if (s.kind == "lowest") return fmt::format("ta.lowest(close, {})", w);
  if (s.kind == "macd") return macd_name(s);
  if (s.kind == "macd_signal") return macd_name(s) + "_sig";
  if (s.kind == "macd_hist") return fmt::format("{0} - {0}_sig", macd_name(s));
  // An unknown kind yields empty text, which would leave a declaration with nothing after the
  // equals sign, so a new kind needs its own branch above.
  return "";
}

Lines series_lines(const std::vector<common::SeriesSpec>& specs) {
  Lines out;
  std::set<std::string> macd_lines;  // one pair of lines per parameter triple
  for (const auto& s : specs) {
    // The insert succeeds once per triple, so line, signal and histogram of the same MACD share
    // one pair of declarations. The pair is written just before the first series that reads it, as
    // Pine needs a variable declared before use.
    if (s.kind.starts_with("macd") && macd_lines.insert(macd_name(s)).second) {
      out.push_back(fmt::format("float {} = f_ema(close, {}) - f_ema(close, {})", macd_name(s), s.macd.fast, s.macd.slow));
      out.push_back(fmt::format("float {0}_sig = f_ema({0}, {1})", macd_name(s), s.macd.signal));
    }
    out.push_back(fmt::format("float {} = {}  // {}", s.name, expression(s), s.describe()));
  }
  return out;
}

// A stop that is set and not zero, as the reference's "above 0" test keeps it.
std::optional<std::string> stop(const std::optional<ir::IntOrFloat>& x) {
  if (!x || ir::as_double(*x) == 0.0) return std::nullopt;
  return c_float(ir::as_double(*x));
}

// The test is a format pattern with one placeholder for the level. The assignment is indented by
// twelve spaces to sit inside a test indented by eight; Pine takes its blocks from indentation, so
// the two must change together.
void stop_lines(Lines& out, const std::optional<std::string>& level, std::string_view test) {
  if (!level) return;
  out.push_back(fmt::format(fmt::runtime(test), *level));
  out.emplace_back("            ex := true");
}

// The order of the parts matters: flags read the series, the state machine reads the flags, and
// the orders read the resulting target.
Lines strategy_lines(const ir::RuleStrategy& s) {
  common::RuleProgram p = common::lower_rule(s, pine_syntax());
  Lines out{"", "// ---- strategy ----"};
  for (auto& l : series_lines(p.registry.specs())) out.push_back(std::move(l));
  for (const auto& [name, expr, label] : common::rule_flags(p))
    out.push_back(fmt::format("bool {} = {}  // {}", name, expr->value_or("false"), label));
  // The var variables keep their values from bar to bar; without var the position would restart
  // flat on each one. The extreme is raised before the trailing test that reads it.
  for (const char* l : {"", "var int pos = 0", "var float size = 0.0", "var float entry = na", "var float ext = na",
                        "float px = close", "if pos != 0", "    bool ex = false", "    if pos > 0", "        if px > ext",
                        "            ext := px"})
    out.emplace_back(l);
  // Each level is used twice, mirrored for shorts: with entry 100 and a stop-loss of 0.05, a long
  // leaves at 95 or below and a short at 105 or above.
  auto sl = stop(s.stops.stop_loss), tp = stop(s.stops.take_profit), tr = stop(s.stops.trailing_stop);
  stop_lines(out, sl, "        if px <= entry * (1.0 - {})");
  stop_lines(out, tp, "        if px >= entry * (1.0 + {})");
  stop_lines(out, tr, "        if px <= ext * (1.0 - {})");
  for (const char* l : {"        if long_exit", "            ex := true", "    else", "        if px < ext", "            ext := px"})
    out.emplace_back(l);
  stop_lines(out, sl, "        if px >= entry * (1.0 + {})");
  stop_lines(out, tp, "        if px <= entry * (1.0 - {})");
  stop_lines(out, tr, "        if px >= ext * (1.0 + {})");
  // The outer else belongs to the test for an open position, so a bar that closes a position can't
  // open a new one. If both entry flags are true, long wins.
  for (const char* l : {"        if short_exit", "            ex := true", "    if ex", "        pos := 0", "        size := 0.0",
                        "else", "    int want = 0", "    if long_entry", "        want := 1", "    else if short_entry",
                        "        want := -1", "    if want != 0", "        float sz = 0.0"})
    out.emplace_back(l);
  if (s.sizing.kind == "fixed_fraction") {
    out.push_back(fmt::format("        sz := {}  // fixed fraction", c_float(s.sizing.fraction)));
  } else if (s.sizing.kind == "equal_weight") {
    out.emplace_back("        sz := 1.0  // equal weight over one symbol");
  } else {
    // The size is target volatility over annualised volatility, capped at the maximum leverage.
    // With v 0.01, 252 periods and target 0.15 it is 0.15 / 0.1587, about 0.945. If v is na or 0,
    // sz stays 0.0 and no position opens.
    out.push_back(fmt::format("        float v = {}  // inverse-vol sizing", p.vol.value_or("None")));
    out.emplace_back("        if f_fin(v) and v > 0.0");
    out.push_back(
        fmt::format("            sz := {} / (v * math.sqrt({}))", c_float(s.sizing.target_vol), s.periods_per_year));
    out.push_back(fmt::format("            if sz > {}", c_float(s.sizing.max_leverage)));
    out.push_back(fmt::format("                sz := {}", c_float(s.sizing.max_leverage)));
  }
  // Position, size, entry and extreme are set together, and just for a positive size. Orders go
  // out when the target changes, so a held position isn't resized as equity moves. The quantity is
  // in units: target 0.5, equity 10000 and close 50 give 100.
  for (const char* l : {"        if sz > 0.0",
                        "            pos := want",
                        "            size := sz",
                        "            entry := px",
                        "            ext := px",
                        "",
                        "float target = pos * size",
                        "plot(target, \"Quorvel target position\", color=color.blue)",
                        "",
                        "// orders: move to the target fraction of equity (filled on the next bar)",
                        "var float last_target = 0.0",
                        "if target != last_target",
                        "    if target == 0.0",
                        "        strategy.close_all()",
                        "    else if target > 0.0",
                        "        strategy.entry(\"Long\", strategy.long, qty = target * strategy.equity / close)",
                        "    else",
                        "        strategy.entry(\"Short\", strategy.short, qty = -target * strategy.equity / close)",
                        "    last_target := target"})
    out.emplace_back(l);
  return out;
}

}  // namespace

common::Syntax pine_syntax() {
  common::Syntax s;
  // Lag 0 gives the bare name and lag 1 gives name[1], Pine's history operator for the previous
  // bar.
  s.series = [](std::string_view name, std::string_view lag) {
    return lag == "0" ? std::string(name) : fmt::format("{}[{}]", name, lag);
  };
  s.float_literal = c_float;
  // The runtime's comparison functions, each with the prefix f_.
  s.compare = [](std::string_view op, std::string_view a, std::string_view b) {
    return fmt::format("f_{}({}, {})", common::compare_name(op), a, b);
  };
  s.cross = [](std::string_view op, std::string_view a, std::string_view b, std::string_view pa, std::string_view pb) {
    return fmt::format("f_{}({}, {}, {}, {})", common::cross_name(op), a, b, pa, pb);
  };
  s.and_joiner = "and";
  s.or_joiner = "or";
  // The parentheses keep the negation to its own operand when it is joined into a longer
  // condition.
  s.negate = [](std::string_view e) { return fmt::format("(not {})", e); };
  return s;
}

std::expected<std::string, ExportError> export_pine(const ir::Strategy& s) {
  // Validation comes first, so the steps below can rely on a well-formed strategy; its error is
  // returned wrapped as invalid.
  if (auto v = validate::validate(s); !v) return std::unexpected(ExportError::invalid(v.error()));
  auto rule = common::single_chart_rule(s, kLabel, kAllocation, kCount, "chart symbol");
  if (!rule) return std::unexpected(rule.error());
  const ir::RuleStrategy& r = **rule;
  // The header comes before the declaration so that no name, however long,
  // pushes the generated marker past the bytes the export request reads.
  std::string text = "//@version=6\n";
  text += comment_block(
      header_lines(s, "Pine Script v6",
                   {fmt::format("Add to a {} chart in TradingView. Uses the chart's timeframe.", r.symbols.front()),
                    "Indicators follow the reference definitions; tiny float differences against other exports are "
                    "possible."}),
      "//");
  // The name is quoted because it lands inside a Pine string literal.
  text += fmt::format("strategy({}, overlay=false, max_bars_back=5000, pyramiding=0)\n", c_quote(s.name()));
  // The runtime goes between the declaration and the strategy lines because Pine functions must be
  // defined above the code that calls them.
  text += kRuntimeText;
  text += fmt::format("{}\n", fmt::join(strategy_lines(r), "\n"));
  return text;
}

}  // namespace qv::exporter::pine
