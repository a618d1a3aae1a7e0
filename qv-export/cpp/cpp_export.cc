/*
 * Turns a strategy description into the text of a C++ program, one string per emitted source line
 * or group of lines. `export_cpp` takes either the rule path or the allocation path. In both,
 * lowering yields a list of series plus expression text, and `series_lines` makes assignments from
 * that list. Both paths end in an emitted `run(dates, bars)` returning one vector per universe
 * symbol, indexed by bar, the layout the entry code prints. Emitted names such as `at`, `run_rule`
 * and `Kids` are plain text here, so renaming one means changing the runtime text as well.
 */
#include "qv-export/cpp/cpp_export.h"

#include <fmt/format.h>

#include "qv-export/common/alloc_lowering.h"
#include "qv-export/common/rule_lowering.h"
#include "qv-export/cpp/cpp_runtime_text.h"
#include "qv-export/text_helpers.h"
#include "qv-strategy/tree.h"

namespace qv::exporter::cpp {

namespace {

using Lines = std::vector<std::string>;

// Callers skip this for an empty list, since the result would be a `Vec ;` that declares nothing.
std::string names_line(const std::vector<common::SeriesSpec>& specs) {
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.name);
  return fmt::format("  Vec {};", fmt::join(names, ", "));
}

// Emits `run_symbol`, which handles one symbol on its own, and a `run` that calls it for each
// entry of UNIVERSE. Series without a ticker read `b`, the bars of the symbol being run; series
// with a ticker read that ticker's bars whichever symbol is running.
Lines rule_lines(const ir::RuleStrategy& s) {
  common::RuleProgram p = common::lower_rule(s, common::c_syntax());
  Lines out{"inline Vec run_symbol(const Bars& bars, const std::string& sym) {", "  const Series& b = bars.at(sym);",
            "  const long n = (long)b.close.size();"};
  if (!p.registry.specs().empty()) out.push_back(names_line(p.registry.specs()));
  for (auto& l : series_lines(p.registry.specs(), "  ", "b")) out.push_back(std::move(l));
  // All four flag vectors are declared even when the strategy lacks a condition, because
  // `run_rule` takes all four; one without an expression gets no assignment below and stays 0 on
  // every bar.
  out.emplace_back(
      "  Flags long_entry((size_t)n, 0), long_exit((size_t)n, 0), short_entry((size_t)n, 0), short_exit((size_t)n, 0);");
  out.emplace_back("  for (long t = 0; t < n; ++t) {");
  for (const auto& [flag, expr, label] : common::rule_flags(p))
    if (*expr) out.push_back(fmt::format("    {}[t] = {};  // {}", flag, **expr, label));
  out.emplace_back("  }");
  int kind = common::size_kind(s.sizing);
  // The argument order must match `run_rule` in the runtime text. Without a volatility series the
  // text `Vec()` is passed, which `run_rule` reads as NaN volatility, so a size kind of 2 would
  // then open no position.
  out.push_back(fmt::format(
      "  return run_rule(b.close, long_entry, long_exit, short_entry, short_exit, {} /* {} */, {}, {}, {}, {}, {}, {},",
      kind, safe_comment(s.sizing.kind), c_float(s.sizing.fraction), s.symbols.size(), c_float(s.sizing.target_vol),
      c_float(s.sizing.max_leverage), s.periods_per_year, p.vol.value_or("Vec()")));
  out.push_back(fmt::format("                  {}, {}, {});  // stop-loss, take-profit, trailing (0 = off)",
                            common::stop_literal(s.stops.stop_loss), common::stop_literal(s.stops.take_profit),
                            common::stop_literal(s.stops.trailing_stop)));
  for (const char* l : {"}", "", "inline std::vector<Vec> run(const std::vector<std::string>& dates, const Bars& bars) {",
                        "  (void)dates;", "  std::vector<Vec> out;",
                        "  for (const std::string& sym : UNIVERSE) out.push_back(run_symbol(bars, sym));", "  return out;",
                        "}"})
    out.emplace_back(l);
  return out;
}

// Kid ids become calls on the same bar: kids 1 and 2 give `Kids{n1(t), n2(t)}`. The doubled braces
// are fmt escapes for literal ones.
std::string kids_of(const common::NodeFn& f) {
  std::vector<std::string> calls;
  for (std::size_t k : f.kids) calls.push_back(fmt::format("n{}(t)", k));
  return fmt::format("Kids{{{}}}", fmt::join(calls, ", "));
}

// Emits one node of the allocation tree as a member function `n<id>(t)` returning a weight per
// universe symbol. Nodes call each other by id, and since they are members of one struct, a body
// may call a node defined further down. A kind matching none of the tests below is emitted as a
// filter.
Lines node_lines(const common::NodeFn& f, const common::AllocProgram& p) {
  std::string kids = kids_of(f);
  if (f.kind == "asset")
    return {fmt::format("  Vec n{}(long t) const {{ (void)t; Vec v((size_t)U, 0.0); v[{}] = 1.0; return v; }}  // {}", f.id,
                        f.asset, safe_comment(p.universe[f.asset]))};
  if (f.kind == "equal") return {fmt::format("  Vec n{}(long t) const {{ return combine_equal({}, U); }}", f.id, kids)};
  if (f.kind == "vol" || f.kind == "inverse_vol") {
    // `combine_vol` pairs volatilities with kids by index, so `vol_series` must follow the order
    // of `kids`.
    std::vector<std::string> reads;
    for (const auto& s : f.vol_series) reads.push_back(fmt::format("at({}, t, 0)", s));
    return {fmt::format("  Vec n{}(long t) const {{ return combine_vol({}, Vec{{{}}}, {}, U); }}", f.id, kids,
                        fmt::join(reads, ", "), f.kind == "inverse_vol" ? "true" : "false")};
  }
  if (f.kind == "specified") {
    std::vector<std::string> ws;
    for (double w : f.weights) ws.push_back(c_float(w));
    return {fmt::format("  Vec n{}(long t) const {{ return combine_specified({}, Vec{{{}}}, U); }}", f.id, kids,
                        fmt::join(ws, ", "))};
  }
  if (f.kind == "if") {
    // An absent else branch yields all zeros, which the runtime treats as an empty allocation: a
    // parent shares its weight among the other kids.
    std::string otherwise = f.else_id ? fmt::format("n{}(t)", *f.else_id) : "Vec((size_t)U, 0.0)";
    return {fmt::format("  Vec n{}(long t) const {{", f.id), fmt::format("    if ({}) return n{}(t);", f.cond, f.then_id),
            fmt::format("    return {};", otherwise), "  }"};
  }
  std::vector<std::string> rows, weights, modes;
  if (!f.by_series.empty()) {
    // Ranking by one series is written as a single score of weight 1.0; `normalize` returns the
    // values of mode "raw" unchanged.
    for (const auto& s : f.by_series) rows.push_back(fmt::format("Vec{{at({}, t, {})}}", s, f.by_offset));
    weights = {"1.0"};
    modes = {"raw"};
  } else {
    // The scores are transposed here: `filter_select` wants one row per kid and one column per
    // score, while each score holds its series per kid. With scores A (offset 0) and B (offset 5),
    // kid 1 gets `Vec{at(A1, t, 0), at(B1, t, 5)}`, where A1 and B1 are the entries at index 1.
    // Weights and modes below follow the same column order.
    for (std::size_t i = 0; i < f.kids.size(); ++i) {
      std::vector<std::string> reads;
      for (const auto& e : f.scores) reads.push_back(fmt::format("at({}, t, {})", e.series[i], e.offset));
      rows.push_back(fmt::format("Vec{{{}}}", fmt::join(reads, ", ")));
    }
    for (const auto& e : f.scores) {
      weights.push_back(c_float(e.weight));
      modes.push_back(e.normalize);
    }
  }
  return {fmt::format("  Vec n{}(long t) const {{", f.id),
          fmt::format("    return filter_select({}, std::vector<Vec>{{{}}},", kids, fmt::join(rows, ", ")),
          fmt::format("                         Vec{{{}}}, std::vector<std::string>{}, {}, {}, U);", fmt::join(weights, ", "),
                      str_list(modes), f.top ? "true" : "false", f.count),
          "  }"};
}

Lines alloc_lines(const common::AllocProgram& p) {
  Lines out{"struct Model {", "  const Bars& bars;"};
  if (!p.series.empty()) out.push_back(names_line(p.series));
  // Series are computed once in the constructor, so the node functions only read them. `Model`
  // holds the bars by reference, so they must outlive it.
  out.emplace_back("  explicit Model(const Bars& b) : bars(b) {");
  // The source is empty here, so every allocation series needs its own ticker; one without would
  // be emitted as a bare `.close`.
  for (auto& l : series_lines(p.series, "    ", "")) out.push_back(std::move(l));
  out.emplace_back("  }");
  for (const auto& f : p.fns) {
    out.push_back(fmt::format("  // {}: {}", safe_comment(f.label), f.kind));
    for (auto& l : node_lines(f, p)) out.push_back(std::move(l));
  }
  out.emplace_back("};");
  out.emplace_back("");
  out.emplace_back("inline std::vector<Vec> run(const std::vector<std::string>& dates, const Bars& bars) {");
  out.emplace_back("  const long n = (long)dates.size();");
  out.emplace_back("  Model model(bars);");
  out.push_back(fmt::format("  const std::string mode = {}; const long every = {}, cash = {};", c_quote(p.mode), p.every,
                            p.cash));
  // Weights are recomputed only on rebalance bars, and `cur` carries them over the bars between.
  // If the tree yields nothing on such a bar, everything goes into the universe symbol at index
  // `cash`; a negative `cash` leaves the weights at zero. The date slices take year, month and day
  // from "2024-03-15" as 2024, 3 and 15, in every mode, which is why SLICES_DATES is true for
  // allocations.
  for (const char* l : {
           "  std::vector<long> keys;",
           "  for (const std::string& d : dates) keys.push_back(period_key(mode, std::atol(d.substr(0, 4).c_str()), "
           "std::atol(d.substr(5, 2).c_str()), std::atol(d.substr(8, 2).c_str())));",
           "  std::vector<Vec> out((size_t)U, Vec((size_t)n, 0.0));",
           "  Vec cur((size_t)U, 0.0);",
           "  for (long t = 0; t < n; ++t) {",
           "    if (is_rebalance(mode, every, t, keys)) {",
           "      cur = model.n0(t);",
           "      if (cash >= 0 && !nonempty(cur)) { cur.assign((size_t)U, 0.0); cur[(size_t)cash] = 1.0; }",
           "    }",
           "    for (long j = 0; j < U; ++j) out[(size_t)j][(size_t)t] = cur[(size_t)j];",
           "  }",
           "  return out;",
           "}",
       })
    out.emplace_back(l);
  return out;
}

}  // namespace

std::string str_list(const std::vector<std::string>& texts) { return "{" + c_quote_items(texts) + "}"; }

// Gives one assignment per series, in the order of `specs`. The names must already be declared by
// `names_line`, and the emitted scope must hold a variable called `bars` for series that name a
// ticker.
std::vector<std::string> series_lines(const std::vector<common::SeriesSpec>& specs, std::string_view indent,
                                      std::string_view source) {
  std::vector<std::string> out;
  for (const auto& s : specs) {
    std::string src = s.ticker ? fmt::format("bars.at({})", c_quote(*s.ticker)) : std::string(source);
    common::IndCall call = common::ind_call(s, src + ".high", src + ".low", src + ".close");
    out.push_back(fmt::format("{}{} = {};  // {}", indent, s.name, common::call_text(call), s.describe()));
  }
  return out;
}

std::string export_cpp(const ir::Strategy& s) {
  std::vector<std::string> universe, data;
  Lines strategy;
  if (const auto* r = s.rule()) {
    universe = r->symbols;
    data = ir::data_tickers(s);
    strategy = rule_lines(*r);
  } else {
    common::AllocProgram p = common::lower_alloc(*s.allocation(), common::c_syntax());
    universe = p.universe;
    data = p.data_tickers;
    strategy = alloc_lines(p);
  }
  // `using namespace qn` lets the generated lines use runtime names unqualified. UNIVERSE fixes
  // the order of output columns, DATA_TICKERS lists what the entry code must find in the CSV, and
  // `U` is the length of each weight vector.
  Lines frame{"",
              "// ---- strategy ----",
              "namespace strategy {",
              "using namespace qn;",
              fmt::format("static const std::vector<std::string> UNIVERSE = {};", str_list(universe)),
              fmt::format("static const std::vector<std::string> DATA_TICKERS = {};", str_list(data)),
              fmt::format("static const long U = {};", universe.size()),
              fmt::format("static const bool SLICES_DATES = {};", s.allocation() ? "true" : "false"),
              ""};
  frame.insert(frame.end(), strategy.begin(), strategy.end());
  frame.emplace_back("}  // namespace strategy");
  // The build hint turns off floating-point contraction, because fused multiply-adds round once
  // instead of twice and could change the last digits of a result.
  std::string out = comment_block(
      header_lines(s, "C++17",
                   {"Build: g++ -std=c++17 -O2 -ffp-contract=off strategy.cpp -o strategy",
                    "Run:   ./strategy bars.csv > positions.csv   (long CSV: date,symbol,open,high,low,close[,volume])",
                    "Header use: #define QUORVEL_NO_MAIN, then call strategy::run(dates, bars)."}),
      "//");
  // The order matters: the strategy block uses the runtime's types and functions, and `main` uses
  // the strategy's constants and `run`.
  out += kRuntimeText;
  out += fmt::format("{}\n", fmt::join(frame, "\n"));
  out += kEntryText;
  return out;
}

}  // namespace qv::exporter::cpp
