/*
 * Turns a parsed strategy into the text of one Rust program. A rule strategy becomes a run_symbol
 * function applied to one ticker at a time, while an allocation becomes a Model struct with one
 * method per tree node. Both paths lower the strategy first, then print lines that call functions
 * of the runtime text, so argument order and number types must match the signatures there. The
 * pieces are joined as comment header, runtime, strategy, entry code. The strategy part has to
 * define UNIVERSE, DATA_TICKERS, SLICES_DATES and run, because the entry code reads them.
 */
#include "qv-export/rust/rust_export.h"

#include <fmt/format.h>

#include "qv-export/common/alloc_lowering.h"
#include "qv-export/common/rule_lowering.h"
#include "qv-export/rust/rust_runtime_text.h"
#include "qv-export/text_helpers.h"
#include "qv-strategy/tree.h"

namespace qv::exporter::rust {

namespace {

using Lines = std::vector<std::string>;

// The generated function works in three steps: compute the series over the full history, fill four
// boolean vectors bar by bar, then let run_rule walk the closes once and turn the flags into
// signed position sizes.
Lines rule_lines(const ir::RuleStrategy& s) {
  common::RuleProgram p = common::lower_rule(s, common::c_syntax("&"));
  // Indexing the map panics on an absent key, so the entry code checks the tickers of DATA_TICKERS
  // before it calls run. n is signed because at() subtracts a lag from the bar index and has to
  // see a negative result.
  Lines out{"fn run_symbol(bars: &Bars, sym: &str) -> Vec<f64> {", "    let b = &bars[sym];",
            "    let n = b.close.len() as i64;"};
  // The series are bound before the loop so that the conditions can read them by index. Computing
  // them inside it would repeat a full-history pass for each bar.
  for (const auto& [spec, call] : series_exprs(p.registry.specs(), "b"))
    out.push_back(fmt::format("    let {} = {};  // {}", spec->name, call, spec->describe()));
  // All four vectors are declared even when the strategy lacks a condition, because run_rule takes
  // all four. A flag that is never assigned stays false for the whole run.
  for (const char* flag : {"long_entry", "long_exit", "short_entry", "short_exit"})
    out.push_back(fmt::format("    let mut {} = vec![false; n as usize];", flag));
  out.emplace_back("    for t in 0..n {");
  // expr points to an optional. An absent condition prints no assignment, so the false values from
  // the declaration stand.
  for (const auto& [flag, expr, label] : common::rule_flags(p))
    if (*expr) out.push_back(fmt::format("        {}[t as usize] = {};  // {}", flag, **expr, label));
  out.emplace_back("    }");
  // run_rule reads this number as 0 for a fixed fraction, 1 for an equal share and anything else
  // for volatility sizing. With two symbols, kind 1 gives each position 1/2 = 0.5.
  int kind = common::size_kind(s.sizing);
  // The arguments are positional, so their order must follow run_rule. c_float keeps a decimal
  // point (1 becomes 1.0), which Rust needs because it does not convert an integer literal to f64.
  // Without a volatility series an empty slice is passed; run_rule then reads NAN, and kind 2
  // opens no position.
  out.push_back(fmt::format(
      "    run_rule(&b.close, &long_entry, &long_exit, &short_entry, &short_exit, {} /* {} */, {}, {}, {}, {}, {}, {},",
      kind, safe_comment(s.sizing.kind), c_float(s.sizing.fraction), s.symbols.size(), c_float(s.sizing.target_vol),
      c_float(s.sizing.max_leverage), s.periods_per_year, p.vol ? "&" + *p.vol : std::string("&[]")));
  // run_rule tests each stop with > 0.0, so 0.0 turns it off. A take-profit of 2.0 on a long
  // entered at 100 exits once the close reaches 100 * (1 + 2) = 300. The call ends without a
  // semicolon because its vector is the return value of run_symbol.
  out.push_back(fmt::format("             {}, {}, {})  // stop-loss, take-profit, trailing (0 = off)",
                            common::stop_literal(s.stops.stop_loss), common::stop_literal(s.stops.take_profit),
                            common::stop_literal(s.stops.trailing_stop)));
  // run keeps the signature that the allocation path also uses, since the entry code calls either
  // one the same way. Its rows follow UNIVERSE, which is the order of the output columns.
  for (const char* l : {"}", "", "fn run(_dates: &[String], bars: &Bars) -> Vec<Vec<f64>> {",
                        "    UNIVERSE.iter().map(|s| run_symbol(bars, s)).collect()", "}"})
    out.emplace_back(l);
  return out;
}

// at() gives NAN for bars before the first: with lag 2 at t = 1 the index is -1. Comparisons then
// yield false, and filter_select drops the child.
std::string read(std::string_view series, std::int64_t lag) { return fmt::format("at(&self.{}, t, {})", series, lag); }

// Children are called in the order of f.kids. Weights, volatilities and score rows are matched to
// them by position, so those lists must keep the same order.
std::string kids_of(const common::NodeFn& f) {
  std::vector<std::string> calls;
  for (std::size_t k : f.kids) calls.push_back(fmt::format("self.n{}(t)", k));
  return fmt::format("&[{}]", fmt::join(calls, ", "));
}

// Leaves the method's brace open, so each caller has to close it, either on the same line or on a
// line of its own. The doubled brace is how fmt prints a single one.
std::string head(const common::NodeFn& f) { return fmt::format("    fn n{}(&self, t: i64) -> Vec<f64> {{", f.id); }

// Prints one method that returns a weight vector of length U for bar t. The kinds are tested in
// turn and whatever is left is printed as a filter, so a new kind needs its own branch before that
// point.
Lines node_lines(const common::NodeFn& f, const common::AllocProgram& p) {
  std::string kids = kids_of(f);
  // A leaf puts its full weight on its own universe index, and the parents scale it. With U = 2
  // and index 0 the vector is [1.0, 0.0].
  if (f.kind == "asset")
    return {fmt::format("{} let mut v = vec![0.0; U]; v[{}] = 1.0; v }}  // {}", head(f), f.asset,
                        safe_comment(p.universe[f.asset]))};
  if (f.kind == "equal") return {fmt::format("{} combine_equal({}, U) }}", head(f), kids)};
  // Each child has one volatility, read at the current bar. For 0.1 and 0.2 the inverse form
  // weighs them 10/15 and 5/15, the direct form 0.1/0.3 and 0.2/0.3.
  if (f.kind == "vol" || f.kind == "inverse_vol") {
    std::vector<std::string> reads;
    for (const auto& s : f.vol_series) reads.push_back(read(s, 0));
    return {fmt::format("{} combine_vol({}, &[{}], {}, U) }}", head(f), kids, fmt::join(reads, ", "),
                        f.kind == "inverse_vol" ? "true" : "false")};
  }
  // The weights are printed as given, since combine_specified divides by the total of the children
  // that hold something. With 60 and 40 and an empty second child, the first gets 60/60 = 1.
  if (f.kind == "specified") {
    std::vector<std::string> ws;
    for (double w : f.weights) ws.push_back(c_float(w));
    return {fmt::format("{} combine_specified({}, &[{}], U) }}", head(f), kids, fmt::join(ws, ", "))};
  }
  // Only the chosen branch is evaluated. Without an else branch the result is all zeros, which the
  // combine functions treat as an empty child and skip; at the root it can trigger the cash
  // fallback.
  if (f.kind == "if") {
    std::string otherwise = f.else_id ? fmt::format("self.n{}(t)", *f.else_id) : "vec![0.0; U]";
    return {head(f), fmt::format("        if {} {{ return self.n{}(t); }}", f.cond, f.then_id),
            fmt::format("        {}", otherwise), "    }"};
  }
  // rows has one list per child and one value per criterion. weights and modes run along the
  // criteria, as filter_select reads values[i][j] with weights[j] and modes[j].
  std::vector<std::string> rows, weights, modes;
  // Sorting by one series is written as a score with a single column. The mode raw matches neither
  // zscore nor rank in normalize, so the values pass through unchanged, and the weight 1.0 leaves
  // the ranking alone.
  if (!f.by_series.empty()) {
    for (const auto& s : f.by_series) rows.push_back(fmt::format("vec![{}]", read(s, f.by_offset)));
    weights = {"1.0"};
    modes = {"raw"};
  } else {
    // A score stores its series per child, so this loop transposes them: row i collects series[i]
    // of each score. The offset belongs to the score and is shared by the children.
    for (std::size_t i = 0; i < f.kids.size(); ++i) {
      std::vector<std::string> reads;
      for (const auto& e : f.scores) reads.push_back(read(e.series[i], e.offset));
      rows.push_back(fmt::format("vec![{}]", fmt::join(reads, ", ")));
    }
    // This must walk f.scores in the same order as the reads above, or a weight would be applied
    // to another score's column.
    for (const auto& e : f.scores) {
      weights.push_back(c_float(e.weight));
      modes.push_back(e.normalize);
    }
  }
  // count is the largest number of children kept. The winners share the weight equally, so three
  // winners get 1/3 each.
  return {head(f), fmt::format("        filter_select({}, &[{}],", kids, fmt::join(rows, ", ")),
          fmt::format("                      &[{}], &{}, {}, {}, U)", fmt::join(weights, ", "), arr(modes),
                      f.top ? "true" : "false", f.count),
          "    }"};
}

// Model holds the precomputed series, so that its node methods need just a reference to it and a
// bar number.
Lines alloc_lines(const common::AllocProgram& p) {
  Lines out{"struct Model {"};
  // The list is walked twice, for the fields and for their initial values, which keeps the two in
  // step. The empty source relies on each spec naming its own ticker; one without a ticker would
  // print a broken reference. The specs are pointed to, so p must stay alive.
  auto exprs = series_exprs(p.series, "");
  for (const auto& [spec, call] : exprs) out.push_back(fmt::format("    {}: Vec<f64>,  // {}", spec->name, spec->describe()));
  for (const char* l : {"}", "", "impl Model {", "    fn new(bars: &Bars) -> Model {", "        Model {"}) out.emplace_back(l);
  for (const auto& [spec, call] : exprs) out.push_back(fmt::format("            {}: {},", spec->name, call));
  out.emplace_back("        }");
  out.emplace_back("    }");
  // The generated run starts at n0, so the root has to carry id 0. Labels go through safe_comment
  // because they are printed inside a line comment.
  for (const auto& f : p.fns) {
    out.push_back(fmt::format("    // {}: {}", safe_comment(f.label), f.kind));
    for (auto& l : node_lines(f, p)) out.push_back(std::move(l));
  }
  out.emplace_back("}");
  out.emplace_back("");
  out.emplace_back("fn run(dates: &[String], bars: &Bars) -> Vec<Vec<f64>> {");
  out.emplace_back("    let n = dates.len();");
  out.emplace_back("    let model = Model::new(bars);");
  out.push_back(fmt::format("    let mode = {};", c_quote(p.mode)));
  // Read only when the mode is "every", as t % every; it must not be 0 then, because Rust panics
  // on a remainder by zero.
  out.push_back(fmt::format("    let every: i64 = {};", p.every));
  // An index into UNIVERSE, or negative for no cash asset. The generated loop tests the sign
  // before it uses the index.
  out.push_back(fmt::format("    let cash: i64 = {};", p.cash));
  // Bar 0 always rebalances, so cur is set before it is first written out; later bars repeat it
  // until the next rebalance. The dates are sliced in every mode, and a short string would panic
  // there, which is why the entry code checks them first. If the root holds nothing and a cash
  // asset exists, that asset gets the full weight. out is indexed by symbol first, then by bar.
  for (const char* l : {
           "    let keys: Vec<i64> = dates",
           "        .iter()",
           "        .map(|d| period_key(mode, d[0..4].parse().unwrap_or(0), d[5..7].parse().unwrap_or(0), "
           "d[8..10].parse().unwrap_or(0)))",
           "        .collect();",
           "    let mut out = vec![vec![0.0; n]; U];",
           "    let mut cur = vec![0.0; U];",
           "    for t in 0..n as i64 {",
           "        if is_rebalance(mode, every, t, &keys) {",
           "            cur = model.n0(t);",
           "            if cash >= 0 && !nonempty(&cur) {",
           "                cur = vec![0.0; U];",
           "                cur[cash as usize] = 1.0;",
           "            }",
           "        }",
           "        for j in 0..U { out[j][t as usize] = cur[j]; }",
           "    }",
           "    out",
           "}",
       })
    out.emplace_back(l);
  return out;
}

}  // namespace

// Yields the bare array literal. The constants need it in that form, and the filter call adds its
// own & in front.
std::string arr(const std::vector<std::string>& texts) { return "[" + c_quote_items(texts) + "]"; }

// The returned pointers refer to elements of specs, so that vector must outlive the result and
// must not be resized meanwhile.
std::vector<std::pair<const common::SeriesSpec*, std::string>> series_exprs(
    const std::vector<common::SeriesSpec>& specs, std::string_view source) {
  std::vector<std::pair<const common::SeriesSpec*, std::string>> out;
  for (const auto& s : specs) {
    // A ticker on the spec takes precedence over source. With source b, a spec for TLT reads
    // bars["TLT"], while one without a ticker reads b, the symbol being run.
    std::string src = s.ticker ? fmt::format("bars[{}]", c_quote(*s.ticker)) : std::string(source);
    // The three column texts are borrowed with & because the runtime functions take slices. The
    // indicator decides which are used: sma(3) of TLT becomes ind_sma(&bars["TLT"].close, 3).
    common::IndCall call = common::ind_call(s, "&" + src + ".high", "&" + src + ".low", "&" + src + ".close");
    out.emplace_back(&s, common::call_text(call));
  }
  return out;
}

std::string export_rust(const ir::Strategy& s) {
  std::vector<std::string> universe, data;
  Lines strategy;
  // A strategy that is not a rule must hold an allocation, since the other branch dereferences it
  // without a test.
  if (const auto* r = s.rule()) {
    universe = r->symbols;
    data = ir::data_tickers(s);
    strategy = rule_lines(*r);
  } else {
    // The "self." prefix makes series names in conditions refer to the fields of Model; rule
    // conditions read local variables and need none.
    common::AllocProgram p = common::lower_alloc(*s.allocation(), common::c_syntax("&", "self."));
    universe = p.universe;
    data = p.data_tickers;
    strategy = alloc_lines(p);
  }
  // The array types state their lengths, and rustc rejects a length that differs from the
  // elements. DATA_TICKERS may name tickers used just for signals; these are loaded and checked
  // but get no output column. SLICES_DATES is true for allocations, because their run cuts year,
  // month and day out of the date text.
  Lines frame{"",
              "// ---- strategy ----",
              fmt::format("const UNIVERSE: [&str; {}] = {};", universe.size(), arr(universe)),
              fmt::format("const DATA_TICKERS: [&str; {}] = {};", data.size(), arr(data)),
              fmt::format("const U: usize = {};", universe.size()),
              fmt::format("const SLICES_DATES: bool = {};", s.allocation() ? "true" : "false"),
              ""};
  frame.insert(frame.end(), strategy.begin(), strategy.end());
  // Only comments may come before the runtime text: it opens with an inner attribute, which Rust
  // accepts only ahead of the first item.
  std::string out = comment_block(
      header_lines(s, "Rust",
                   {"Build: rustc -O strategy.rs -o strategy   (standard library only, edition 2018+)",
                    "Run:   ./strategy bars.csv > positions.csv   (long CSV: date,symbol,open,high,low,close[,volume])"}),
      "//");
  out += kRuntimeText;
  out += fmt::format("{}\n", fmt::join(frame, "\n"));
  out += kEntryText;
  return out;
}

}  // namespace qv::exporter::rust
