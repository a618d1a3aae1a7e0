/*
 * Turns a strategy description into the text of one Python script. export_python chooses the path:
 * rule_lines writes a run_symbol function that fills signal lists and hands them to run_rule,
 * while alloc_lines writes one nested function per lowered node and calls n0 on rebalance bars.
 * Both get their expressions from the common lowering through python_syntax and their indicator
 * assignments from series_lines. Both also define run(dates, bars), the function the fixed tail
 * calls, so its name and arguments must stay in step with that text.
 */
#include "qv-export/py/py_export.h"

#include <fmt/format.h>

#include "qv-export/common/alloc_lowering.h"
#include "qv-export/common/rule_lowering.h"
#include "qv-export/py/py_tail.h"
#include "qv-export/py/runtime_text.h"
#include "qv-export/text_helpers.h"
#include "qv-json/pyfmt.h"
#include "qv-json/pyjson_writer.h"
#include "qv-strategy/canonical.h"
#include "qv-strategy/tree.h"
#include "qv-strategy/validate.h"

namespace qv::exporter::py {

namespace {

using pyjson::py_float_repr;

// Writes the numbers as a Python list literal with py_float_repr, so weights 2 and 1 become [2.0,
// 1.0]; an empty vector gives [].
std::string float_list(const std::vector<double>& xs) {
  std::vector<std::string> parts;
  for (double x : xs) parts.push_back(py_float_repr(x));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// Child ids 1 and 2 give [n1(t), n2(t)], so the children are evaluated for the same bar before the
// combining function sees their weight lists.
std::string kids_text(const std::vector<std::size_t>& kids) {
  std::vector<std::string> parts;
  for (std::size_t k : kids) parts.push_back(fmt::format("n{}(t)", k));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// Everything in run_symbol belongs to one symbol: b holds that symbol's bars, so a series without
// a ticker of its own follows sym, while one with a ticker reads the same bars whichever symbol is
// being run.
std::vector<std::string> rule_lines(const ir::RuleStrategy& s) {
  common::Syntax syntax = python_syntax();
  common::RuleProgram p = common::lower_rule(s, syntax);
  std::vector<std::string> lines{"def run_symbol(bars, sym, n):", "    b = bars[sym]"};
  // The rule expressions refer to these series by name, so the assignments have to stand above the
  // loop over t.
  for (auto& l : series_lines(p.registry.specs(), "b")) lines.push_back(std::move(l));
  // All four lists start as False, so an omitted rule never fires and run_rule can index each list
  // without a test.
  for (const char* sig : {"le", "lx", "se", "sx"}) lines.push_back(fmt::format("    {} = [False] * n", sig));
  lines.push_back("    for t in range(n):");
  // The table points into p rather than copying the expressions, so p has to stay alive and
  // unchanged while the loop runs.
  const std::tuple<const char*, const std::optional<std::string>*, const char*> rules[] = {
      {"le", &p.long_entry, "long entry"},
      {"lx", &p.long_exit, "long exit"},
      {"se", &p.short_entry, "short entry"},
      {"sx", &p.short_exit, "short exit"}};
  bool any = false;
  for (const auto& [sig, expr, label] : rules) {
    if (!*expr) continue;
    any = true;
    lines.push_back(fmt::format("        {}[t] = {}  # {}", sig, **expr, label));
  }
  // Python does not accept a for loop without a body, so pass fills it when no rule was written.
  if (!any) lines.push_back("        pass");
  lines.push_back("    return run_rule(");
  lines.push_back("        b[\"close\"], le, lx, se, sx,");
  // These codes must match SIZE_FIXED, SIZE_EQUAL and SIZE_INVVOL in the runtime text; a kind that
  // is neither of the first two becomes 2.
  int kind = s.sizing.kind == "fixed_fraction" ? 0 : s.sizing.kind == "equal_weight" ? 1 : 2;
  lines.push_back(fmt::format("        {},  # sizing: {}", kind, s.sizing.kind));
  // run_rule takes these by position, so their order must follow its parameter list. With no
  // volatility series the last one is [], which run_rule reads as NaN; the inverse-volatility
  // branch then gets size 0 and opens nothing.
  lines.push_back(fmt::format("        {}, {}, {}, {}, {}, {},", py_float_repr(s.sizing.fraction), s.symbols.size(),
                              py_float_repr(s.sizing.target_vol), py_float_repr(s.sizing.max_leverage),
                              s.periods_per_year, p.vol.value_or("[]")));
  // A missing level is written as 0.0, which run_rule treats as off since it tests for values
  // above 0. An integer level is turned into a double first, so 2 is written as 2.0.
  auto level = [](const std::optional<ir::IntOrFloat>& x) { return py_float_repr(x ? ir::as_double(*x) : 0.0); };
  lines.push_back(fmt::format("        {}, {}, {},  # stop-loss, take-profit, trailing (0 = off)",
                              level(s.stops.stop_loss), level(s.stops.take_profit), level(s.stops.trailing_stop)));
  for (const char* l : {"    )", "", "", "def run(dates, bars):", "    n = len(dates)",
                        "    return {sym: run_symbol(bars, sym, n) for sym in UNIVERSE}"})
    lines.emplace_back(l);
  return lines;
}

// Writes the body of one n function. Each body returns a list of U weights in universe order,
// which is what lets any node serve as the child of another. A kind that matches none of the early
// branches is handled as a filter at the end.
std::vector<std::string> node_body(const common::NodeFn& f, const common::AllocProgram& p) {
  std::string kids = kids_text(f.kids);
  if (f.kind == "asset")
    return {"        v = [0.0] * U", fmt::format("        v[{}] = 1.0  # {}", f.asset, safe_comment(p.universe[f.asset])),
            "        return v"};
  if (f.kind == "equal") return {fmt::format("        return combine_equal({}, U)", kids)};
  if (f.kind == "specified") return {fmt::format("        return combine_specified({}, {}, U)", kids, float_list(f.weights))};
  // combine_vol pairs children and sigmas by index, so vol_series has to follow the order of the
  // kids. With inverse set, sigmas 0.01 and 0.03 give weights 0.75 and 0.25.
  if (f.kind == "vol" || f.kind == "inverse_vol") {
    std::vector<std::string> sig;
    for (const auto& s : f.vol_series) sig.push_back(fmt::format("at({}, t, 0)", s));
    return {fmt::format("        return combine_vol({}, [{}], {}, U)", kids, fmt::join(sig, ", "),
                        f.kind == "inverse_vol" ? "True" : "False")};
  }
  if (f.kind == "if") {
    std::vector<std::string> out{fmt::format("        if {}:", f.cond), fmt::format("            return n{}(t)", f.then_id)};
    // Without an else branch the node returns zeros, which nonempty treats as empty: a parent
    // combiner leaves it out, and at the root the cash ticker can take over.
    out.push_back(f.else_id ? fmt::format("        return n{}(t)", *f.else_id) : "        return [0.0] * U");
    return out;
  }
  std::vector<std::string> rows;
  std::string weights, modes;
  // Ranking by a single indicator is written as a score with one column, weight 1.0 and mode raw,
  // so filter_select needs only one form of input.
  if (!f.by_series.empty()) {
    for (const auto& s : f.by_series) rows.push_back(fmt::format("[at({}, t, {})]", s, f.by_offset));
    weights = float_list({1.0});
    modes = pyfmt::py_list_str(std::vector<std::string>{"raw"});
  } else {
    std::vector<double> ws;
    std::vector<std::string> ms;
    for (const auto& e : f.scores) {
      ws.push_back(e.weight);
      ms.push_back(e.normalize);
    }
    // Rows go by child and columns by score: three children and two scores give three rows of two
    // cells. The columns must keep the order of ws and ms, since filter_select matches them by
    // index.
    for (std::size_t i = 0; i < f.kids.size(); ++i) {
      std::vector<std::string> vals;
      for (const auto& e : f.scores) vals.push_back(fmt::format("at({}, t, {})", e.series[i], e.offset));
      rows.push_back(fmt::format("[{}]", fmt::join(vals, ", ")));
    }
    weights = float_list(ws);
    modes = pyfmt::py_list_str(ms);
  }
  return {fmt::format("        return filter_select({}, [{}], {}, {}, {}, {}, U)", kids, fmt::join(rows, ", "), weights,
                      modes, f.top ? "True" : "False", f.count)};
}

// The node functions are nested in run so that they can read the series assigned there. Python
// looks names up when a function is called, so n0 may refer to functions defined below it.
std::vector<std::string> alloc_lines(const common::AllocProgram& p) {
  std::vector<std::string> lines{"def run(dates, bars):", "    n = len(dates)"};
  // A tree has no current symbol to fall back on, so each series must name its ticker; one without
  // would index None and raise when the script runs.
  for (auto& l : series_lines(p.series, "None")) lines.push_back(std::move(l));
  lines.emplace_back();
  for (const auto& f : p.fns) {
    lines.push_back(fmt::format("    def n{}(t):  # {}: {}", f.id, f.label, f.kind));
    for (auto& l : node_body(f, p)) lines.push_back(std::move(l));
    lines.emplace_back();
  }
  // cash is an index into UNIVERSE, and a negative value means there is no cash ticker, as the
  // cash >= 0 test in the loop below shows.
  lines.push_back(fmt::format("    mode, every, cash = {}, {}, {}", pyfmt::py_repr_str(p.mode), p.every, p.cash));
  // date_ok has to run before the keys are built, because int() on a malformed slice would raise
  // instead of giving the clear message. cur keeps its weights between rebalance bars, so the
  // target holds steady until the next one.
  for (const char* l : {
           "    for t, d in enumerate(dates):",
           "        if not date_ok(d):",
           "            sys.exit(\"bar \" + str(t) + \" (\" + d + \"): dates must begin with YYYY-MM-DD\")",
           "    keys = [period_key(mode, int(d[0:4]), int(d[5:7]), int(d[8:10])) for d in dates]",
           "    out = {tk: [0.0] * n for tk in UNIVERSE}",
           "    cur = [0.0] * U",
           "    for t in range(n):",
           "        if is_rebalance(mode, every, t, keys):",
           "            cur = n0(t)",
           "            if cash >= 0 and not nonempty(cur):",
           "                cur = [0.0] * U",
           "                cur[cash] = 1.0",
           "        for j in range(U):",
           "            out[UNIVERSE[j]][t] = cur[j]",
           "    return out",
       })
    lines.emplace_back(l);
  return lines;
}

}  // namespace

// The hooks return calls to runtime functions instead of bare Python operators. That keeps the
// runtime's rules for missing values: at gives NaN before the first bar, and a comparison with NaN
// is false.
common::Syntax python_syntax() {
  common::Syntax s;
  s.series = [](std::string_view name, std::string_view lag) { return fmt::format("at({}, t, {})", name, lag); };
  s.float_literal = [](double x) { return py_float_repr(x); };
  // A bare != in Python is true when an operand is NaN, while cmp_op returns False for it.
  s.compare = [](std::string_view op, std::string_view a, std::string_view b) {
    return fmt::format("cmp_op({}, {}, {})", pyfmt::py_repr_str(op), a, b);
  };
  // The operator text doubles as the function name, so it has to be crosses_above or crosses_below
  // as spelled in the runtime.
  s.cross = [](std::string_view op, std::string_view a, std::string_view b, std::string_view pa, std::string_view pb) {
    return fmt::format("{}({}, {}, {}, {})", op, a, b, pa, pb);
  };
  s.and_joiner = "and";
  s.or_joiner = "or";
  // The parentheses keep the negation whole inside a longer and/or chain. Negating a comparison
  // with a missing operand gives True, since the comparison itself is False.
  s.negate = [](std::string_view e) { return fmt::format("(not {})", e); };
  return s;
}

// Writes one assignment per series, indented by four spaces to sit directly inside run_symbol or
// run. Ticker SPY reads from bars['SPY'], and a series without a ticker reads from default_frame.
std::vector<std::string> series_lines(const std::vector<common::SeriesSpec>& specs, std::string_view default_frame) {
  std::vector<std::string> out;
  for (const auto& s : specs) {
    std::string frame = s.ticker ? "bars[" + pyfmt::py_repr_str(*s.ticker) + "]" : std::string(default_frame);
    common::IndCall call =
        common::ind_call(s, frame + "[\"high\"]", frame + "[\"low\"]", frame + "[\"close\"]");
    out.push_back(fmt::format("    {} = {}({})  # {}", s.name, call.function, fmt::join(call.args, ", "), s.describe()));
  }
  return out;
}

std::expected<std::string, ExportError> export_python(const ir::Strategy& s) {
  if (auto v = validate::validate(s); !v) return std::unexpected(ExportError::invalid(v.error()));
  std::vector<std::string> universe, data, lines;
  if (const auto* r = s.rule()) {
    universe = r->symbols;
    // The data tickers can go beyond the traded symbols: a rule on SPY may read IEF, whose bars
    // are then required although it gets no output column.
    data = ir::data_tickers(s);
    lines = rule_lines(*r);
  } else {
    // Anything that is not a rule is taken to be an allocation here, so the pointer is used
    // without a test.
    common::AllocProgram p = common::lower_alloc(*s.allocation(), python_syntax());
    universe = p.universe;
    data = p.data_tickers;
    lines = alloc_lines(p);
  }
  // The interpreter line works only as the very first line of the script, so nothing may be put
  // before it.
  std::string out = "#!/usr/bin/env python3\n";
  out += comment_block(header_lines(s, "Python",
                                    {"Requires Python 3.9+, standard library only.",
                                     "Usage: python strategy.py bars.csv > positions.csv"}),
                       "#");
  out += "\nimport csv\nimport sys\n\n";
  out += "# ---- Quorvel runtime (indicator and helper definitions) ----\n";
  out += kRuntimeText;
  out += "\n# ---- strategy ----\n\n";
  out += "IR_JSON = " + pyfmt::py_repr_str(ir::to_json_compact(s)) + "\n\n";
  out += "UNIVERSE = " + pyfmt::py_list_str(universe) + "\n";
  out += "DATA_TICKERS = " + pyfmt::py_list_str(data) + "\n";
  // Each weight list has U entries and the node bodies index into it, so U must come from the same
  // universe the lowering numbered.
  out += fmt::format("U = {}\n\n\n", universe.size());
  out += fmt::format("{}\n", fmt::join(lines, "\n"));
  // The tail ends by calling main, so all the names it uses have to be defined above it.
  out += kTailText;
  return out;
}

}  // namespace qv::exporter::py
