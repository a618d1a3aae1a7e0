/*
 * Turns one rule strategy into the text of a MetaTrader 5 Expert Advisor. The rule is lowered to
 * named series and boolean expressions, and these become the lines of an OnTick handler that fills
 * arrays, evaluates the four flags per bar, runs the rule and moves the position. A header comment
 * and the runtime text go in front, since OnTick calls the runtime's functions and reads its
 * globals. A series bound to another ticker ends the export with an error instead of text.
 */
#include "qv-export/mql5/mql5_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "qv-export/common/rule_lowering.h"
#include "qv-export/mql5/mql5_runtime_text.h"
#include "qv-export/text_helpers.h"
#include "qv-strategy/canonical.h"

namespace qv::exporter::mql5 {

namespace {

using Lines = std::vector<std::string>;

// The runtime writes each series into the array passed last and reads the
// chart's own high, low and close arrays.
std::string series_call(const common::SeriesSpec& s) {
  if (s.kind == "price") return fmt::format("ind_price(c, {})", s.name);
  // The MACD line doesn't depend on the signal length, so that parameter is left out here,
  // matching the shorter signature of ind_macd.
  if (s.kind == "macd") return fmt::format("ind_macd(c, {}, {}, {})", s.macd.fast, s.macd.slow, s.name);
  if (s.kind == "macd_signal" || s.kind == "macd_hist")
    return fmt::format("ind_{}(c, {}, {}, {}, {})", s.kind, s.macd.fast, s.macd.slow, s.macd.signal, s.name);
  if (s.kind == "atr") return fmt::format("ind_atr(h, l, c, {}, {})", s.window_str(), s.name);
  // The kind becomes part of the function name, so each kind that gets here needs a runtime
  // function ind_<kind> taking closes, window and output. Kind sma with window 20 gives ind_sma(c,
  // 20, ...).
  return fmt::format("ind_{}(c, {}, {})", s.kind, s.window_str(), s.name);
}

}  // namespace

// Twelve hex digits are at most 48 bits, so the parse can't overflow. The modulo and offset keep
// the result within 10,000,000 to 99,999,999: 000005f5e100 is 100,000,000, which leaves 10,000,000
// and returns 20,000,000. Text with no leading hex digit leaves v at 0 and gives 10,000,000.
std::uint64_t magic_number(std::string_view ir_hash) {
  std::uint64_t v = 0;
  std::from_chars(ir_hash.data(), ir_hash.data() + std::min<std::size_t>(ir_hash.size(), 12), v, 16);
  return 10'000'000 + v % 90'000'000;
}

// The strategy must hold a rule and at least one symbol, because both are read directly.
std::expected<std::string, ExportError> export_mql5(const ir::Strategy& strategy) {
  const ir::RuleStrategy& s = *strategy.rule();
  const std::string& symbol = s.symbols.front();
  common::RuleProgram p = common::lower_rule(s, common::c_syntax());
  // Copying starts at bar 1, which skips the bar still forming, and index n - 1 is the newest
  // closed bar. The three copies must have equal length because they share one index. The bar is
  // marked as handled after the copies succeed, so missing history is tried again on the next
  // tick.
  Lines out{"",
            "// ---- strategy ----",
            "void OnTick()",
            "{",
            "   datetime bar = iTime(_Symbol, PERIOD_CURRENT, 0);",
            "   if(bar == g_last_bar) return;  // act once per new bar, on closed bars only",
            "   double h[], l[], c[];",
            "   int n = CopyClose(_Symbol, PERIOD_CURRENT, 1, InpHistoryBars, c);",
            "   if(n <= 0 || CopyHigh(_Symbol, PERIOD_CURRENT, 1, InpHistoryBars, h) != n || CopyLow(_Symbol, "
            "PERIOD_CURRENT, 1, InpHistoryBars, l) != n) return;",
            "   g_last_bar = bar;"};
  for (const auto& spec : p.registry.specs()) {
    if (spec.ticker && *spec.ticker != symbol)
      return std::unexpected(
          ExportError::not_expressible("MQL5", {fmt::format("series {} reads another ticker", spec.describe())}));
    out.push_back(fmt::format("   double {}[]; {};  // {}", spec.name, series_call(spec), spec.describe()));
  }
  out.emplace_back("   bool long_entry[], long_exit[], short_entry[], short_exit[];");
  out.emplace_back(
      "   ArrayResize(long_entry, n); ArrayResize(long_exit, n); ArrayResize(short_entry, n); ArrayResize(short_exit, n);");
  out.emplace_back("   for(int t = 0; t < n; t++)");
  out.emplace_back("   {");
  // A flag with no expression is written as false, so run_rule still gets four full arrays.
  for (const auto& [flag, expr, label] : common::rule_flags(p))
    out.push_back(fmt::format("      {}[t] = {};  // {}", flag, expr->value_or("false"), label));
  out.emplace_back("   }");
  out.emplace_back("   double pos[];");
  int kind = common::size_kind(s.sizing);
  // The 1 is the symbol count that equal weighting divides by. When there is no volatility series,
  // the closes fill that parameter; run_rule reads it just for sizing kinds other than 0 and 1.
  out.push_back(fmt::format(
      "   run_rule(c, long_entry, long_exit, short_entry, short_exit, {} /* {} */, {}, 1, {}, {}, {}, {},", kind,
      safe_comment(s.sizing.kind), c_float(s.sizing.fraction), c_float(s.sizing.target_vol),
      c_float(s.sizing.max_leverage), s.periods_per_year, p.vol.value_or("c")));
  out.push_back(fmt::format("            {}, {}, {}, pos);  // stop-loss, take-profit, trailing (0 = off)",
                            common::stop_literal(s.stops.stop_loss), common::stop_literal(s.stops.take_profit),
                            common::stop_literal(s.stops.trailing_stop)));
  // The early return on n <= 0 guarantees that pos[n - 1] exists.
  out.emplace_back("   MoveTo(pos[n - 1] * InpPositionScale);");
  out.emplace_back("}");
  std::string text = comment_block(
      header_lines(strategy, "MQL5",
                   {fmt::format("Attach to a {} chart in MetaTrader 5. Netting or hedging accounts; the EA manages only "
                                "positions with its magic number.",
                                symbol),
                    "Decides on each new bar from closed bars; orders go at market on the next bar, like the reference's "
                    "next-bar fill.",
                    "Target position = fraction of account equity, converted to lots with the symbol's contract size and "
                    "volume step."}),
      "//");
  text += "#property version   \"1.00\"\n";
  text += runtime_text(magic_number(ir::ir_hash(strategy)));
  text += fmt::format("{}\n", fmt::join(out, "\n"));
  return text;
}

}  // namespace qv::exporter::mql5
