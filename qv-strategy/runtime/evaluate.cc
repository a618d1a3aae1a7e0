/*
 * Turns a strategy description and its bars into target weights per ticker and bar. evaluate first
 * confirms that every data ticker has bars, then hands a rule strategy to run_rules or an
 * allocation to run_tree. Rules become per-symbol signal vectors that run_rule steps through,
 * while a tree is evaluated recursively on rebalance bars and its weights are held in between.
 * Both paths read indicators through one SeriesCache, which lives for a single evaluate call.
 */
#include "qv-strategy/runtime/evaluate.h"

#include <cstdlib>
#include <functional>
#include <tuple>

#include "qv-strategy/tree.h"

namespace qv::runtime {

namespace {

using ir::Condition;
using ir::IndicatorRef;
using ir::Node;

// Indicator series computed once per (kind, ticker, window, MACD) key.
class SeriesCache {
 public:
  // Only a reference is kept, so the bars must outlive the cache.
  explicit SeriesCache(const Bars& bars) : bars_(bars) {}

  // The offset is not part of the key: callers apply it with at, so the same indicator at offsets
  // 0 and 1 shares one series. The returned reference stays valid as more series are added,
  // because std::map never moves its elements.
  const Series& of(const IndicatorRef& r, const std::string& ticker) {
    // Kinds outside the macd family take default parameters, so these can't split their cache
    // entries.
    auto m = r.indicator.starts_with("macd") ? r.macd_params() : ir::MacdParams{};
    auto key = std::make_tuple(r.indicator, ticker, r.window.value_or(0), m.fast, m.slow, m.signal);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    const SymbolBars& b = bars_.symbols.at(ticker);
    return cache_[key] =
               compute_indicator(r.indicator, r.window.value_or(0), m.fast, m.slow, m.signal, b.high, b.low, b.close);
  }

 private:
  const Bars& bars_;
  std::map<std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t>, Series> cache_;
};

// The lag adds to the reference's own offset: offset 2 with lag 1 reads bar t - 3. A constant
// ignores both, so its previous value equals its current one. A reference without a ticker falls
// back to the given symbol.
double operand_at(SeriesCache& cache, const ir::Operand& op, const std::string& symbol, std::int64_t t,
                  std::int64_t lag) {
  if (const auto* r = op.ind()) return at(cache.of(*r, r->ticker.value_or(symbol)), t, r->offset + lag);
  return std::get<ir::Operand::Const>(op.v).value;
}

bool holds(SeriesCache& cache, const Condition& c, const std::string& symbol, std::int64_t t) {
  if (const auto* cmp = std::get_if<Condition::Compare>(&c.v)) {
    double a = operand_at(cache, cmp->lhs, symbol, t, 0), b = operand_at(cache, cmp->rhs, symbol, t, 0);
    if (cmp->op == "crosses_above" || cmp->op == "crosses_below") {
      // Crossings also need the previous bar. At bar 0 an unshifted indicator's lagged read is
      // NaN, which makes the crossing false.
      double pa = operand_at(cache, cmp->lhs, symbol, t, 1), pb = operand_at(cache, cmp->rhs, symbol, t, 1);
      return cmp->op == "crosses_above" ? crosses_above(a, b, pa, pb) : crosses_below(a, b, pa, pb);
    }
    return cmp_op(cmp->op, a, b);
  }
  // An empty All holds, and an empty Any does not.
  if (const auto* all = std::get_if<Condition::All>(&c.v)) {
    for (const auto& k : all->children)
      if (!holds(cache, k, symbol, t)) return false;
    return true;
  }
  if (const auto* any = std::get_if<Condition::Any>(&c.v)) {
    for (const auto& k : any->children)
      if (holds(cache, k, symbol, t)) return true;
    return false;
  }
  // A comparison with a NaN operand is false, so its negation is true during an indicator's
  // warm-up.
  return !holds(cache, *std::get<Condition::Not>(c.v).child, symbol, t);
}

Positions run_rules(const ir::RuleStrategy& s, const Bars& bars, SeriesCache& cache) {
  std::size_t n = bars.dates.size();
  Positions out;
  RuleParams p;
  p.size_kind = s.sizing.kind == "fixed_fraction" ? SIZE_FIXED : s.sizing.kind == "equal_weight" ? SIZE_EQUAL : SIZE_INVVOL;
  p.fraction = s.sizing.fraction;
  p.symbols = static_cast<std::int64_t>(s.symbols.size());
  p.target_vol = s.sizing.target_vol;
  p.max_leverage = s.sizing.max_leverage;
  p.periods_per_year = s.periods_per_year;
  // An absent stop becomes 0.0, which run_rule treats as switched off.
  auto level = [](const std::optional<ir::IntOrFloat>& x) { return x ? ir::as_double(*x) : 0.0; };
  p.stop_loss = level(s.stops.stop_loss);
  p.take_profit = level(s.stops.take_profit);
  p.trailing_stop = level(s.stops.trailing_stop);
  for (const auto& sym : s.symbols) {
    // An absent condition still gives a full-length vector of false, since run_rule indexes all
    // four by bar. They are sized by the dates, so closes must not be longer than the dates.
    auto signal = [&](const std::optional<Condition>& c) {
      std::vector<bool> v(n, false);
      if (c)
        for (std::size_t t = 0; t < n; ++t) v[t] = holds(cache, *c, sym, static_cast<std::int64_t>(t));
      return v;
    };
    // Stays empty for the other sizing kinds, where run_rule never reads it.
    Series vol;
    if (s.sizing.kind == "inverse_vol") vol = ind_std_return(bars.symbols.at(sym).close, s.sizing.window);
    out.emplace_back(sym, run_rule(bars.symbols.at(sym).close, signal(s.long_entry), signal(s.long_exit),
                                   signal(s.short_entry), signal(s.short_exit), p, vol));
  }
  return out;
}

class Tree {
 public:
  Tree(const std::vector<std::string>& universe, SeriesCache& cache) : universe_(universe), cache_(cache) {}

  // The result has one entry per universe ticker. A branch that selects nothing returns all zeros,
  // which the combine functions take as an empty child and leave out.
  Weights weights(const Node& n, std::int64_t t) {
    std::size_t u = universe_.size();
    if (const auto* a = std::get_if<Node::Asset>(&n.v)) {
      Weights v(u, 0.0);
      for (std::size_t j = 0; j < u; ++j)
        if (universe_[j] == a->ticker) v[j] = 1.0;
      return v;
    }
    if (const auto* i = std::get_if<Node::If>(&n.v)) {
      // No symbol is current inside a tree, so an indicator in this condition has to carry its own
      // ticker.
      if (holds(cache_, i->condition, "", t)) return weights(*i->then, t);
      return i->otherwise ? weights(**i->otherwise, t) : Weights(u, 0.0);
    }
    std::vector<Weights> kids;
    // Children are evaluated before their weights are worked out. Specified weights, sigmas and
    // filter rows are all matched to kids by position, so every one of these lists must keep the
    // order of children().
    for (const Node* k : n.children()) kids.push_back(weights(*k, t));
    if (const auto* ws = std::get_if<Node::WeightSpecified>(&n.v)) {
      std::vector<double> w;
      for (const auto& p : ws->children) w.push_back(p.weight);
      return combine_specified(kids, w, u);
    }
    if (const auto* v = std::get_if<Node::WeightInverseVol>(&n.v)) return vol(kids, n, v->window, true, t);
    if (const auto* v = std::get_if<Node::WeightVol>(&n.v)) return vol(kids, n, v->window, false, t);
    if (const auto* f = std::get_if<Node::Filter>(&n.v)) return filter(kids, n, *f, t);
    // Node kinds not handled above split equally among their non-empty children.
    return combine_equal(kids, u);
  }

 private:
  // A child's volatility is that of its primary ticker's closes, not of the child's blended
  // weights.
  Weights vol(const std::vector<Weights>& kids, const Node& n, std::int64_t window, bool inverse, std::int64_t t) {
    std::vector<double> sigmas;
    IndicatorRef r{"std_return", std::nullopt, window, 0, {}};
    for (const Node* k : n.children()) sigmas.push_back(at(cache_.of(r, *ir::primary_ticker(*k)), t, 0));
    return combine_vol(kids, sigmas, inverse, universe_.size());
  }

  // Builds one row per child and one column per score term. A 'by' filter is the single-column
  // case with weight 1 and mode "raw", so children rank on the unscaled indicator value.
  Weights filter(const std::vector<Weights>& kids, const Node& n, const Node::Filter& f, std::int64_t t) {
    std::vector<std::vector<double>> values;
    std::vector<double> weights;
    std::vector<std::string> modes;
    for (const Node* k : n.children()) {
      std::string primary = *ir::primary_ticker(*k);
      std::vector<double> row;
      if (f.by) {
        row.push_back(at(cache_.of(*f.by, primary), t, f.by->offset));
      } else {
        for (const auto& term : f.score) {
          IndicatorRef r = term.to_ref(primary);
          row.push_back(at(cache_.of(r, *r.ticker), t, term.offset));
        }
      }
      values.push_back(std::move(row));
    }
    if (f.by) {
      weights = {1.0};
      modes = {"raw"};
    } else {
      for (const auto& term : f.score) {
        weights.push_back(term.weight);
        modes.push_back(term.normalize);
      }
    }
    return filter_select(kids, values, weights, modes, f.select == "top", f.count, universe_.size());
  }

  const std::vector<std::string>& universe_;
  SeriesCache& cache_;
};

Positions run_tree(const ir::AllocationStrategy& a, const std::vector<std::string>& universe, const Bars& bars,
                   SeriesCache& cache) {
  std::size_t n = bars.dates.size(), u = universe.size();
  std::string mode = "every";
  std::int64_t every = 1;
  if (const auto* m = std::get_if<std::string>(&a.rebalance)) mode = *m;
  else every = std::get<std::int64_t>(a.rebalance);
  // Remains -1 when there is no cash ticker or it is outside the universe, which disables the
  // fallback below.
  std::int64_t cash = -1;
  if (a.cash_ticker)
    for (std::size_t j = 0; j < u; ++j)
      if (universe[j] == *a.cash_ticker) cash = static_cast<std::int64_t>(j);
  std::vector<std::int64_t> keys;
  // Fields are cut at fixed positions: "2024-03-15" gives 2024, 3 and 15.
  for (const auto& d : bars.dates)
    keys.push_back(period_key(mode, std::atoll(d.substr(0, 4).c_str()), std::atoll(d.substr(5, 2).c_str()),
                              std::atoll(d.substr(8, 2).c_str())));
  Tree tree(universe, cache);
  Positions out;
  for (const auto& tk : universe) out.emplace_back(tk, Series(n, 0.0));
  // Lives outside the loop so that bars between rebalances repeat the last target.
  Weights cur(u, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    auto ti = static_cast<std::int64_t>(t);
    if (is_rebalance(mode, every, ti, keys)) {
      cur = tree.weights(a.root, ti);
      // A tree that selects nothing puts the full weight in the cash ticker.
      if (cash >= 0 && !nonempty(cur)) {
        cur.assign(u, 0.0);
        cur[cash] = 1.0;
      }
    }
    for (std::size_t j = 0; j < u; ++j) out[j].second[t] = cur[j];
  }
  return out;
}

}  // namespace

std::expected<Positions, std::string> evaluate(const ir::Strategy& s, const Bars& bars) {
  // Checked up front because later lookups use map::at, which throws on a missing ticker.
  for (const auto& tk : ir::data_tickers(s))
    if (!bars.symbols.contains(tk)) return std::unexpected("no bars for ticker " + tk);
  SeriesCache cache(bars);
  if (const auto* r = s.rule()) return run_rules(*r, bars, cache);
  // Tree keeps a reference to this temporary universe, which is valid because the temporary lasts
  // until run_tree returns.
  return run_tree(*s.allocation(), ir::asset_universe(s), bars, cache);
}

}  // namespace qv::runtime
