// What the names of a scope carry, from the scope's binding statements read
// twice: price data, future data, loader frames, scalers, windows, clocks,
// ranks, levels, reversed and sorted data, instances, future callables and
// dicts of functions. Names are only ever added.
#include <array>

#include "qv-sentinel/analysis/bindings.h"
#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/analyzer/registries.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/propagate.h"
#include "qv-sentinel/facts/returns.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/facts/shifts.h"
#include "qv-sentinel/facts/words.h"

namespace qv::analyzer {

namespace {

using pyast::K;

// Matched against the words of a bound name and of the text constants in a loader call, so a name
// can mark price data by itself.
constexpr std::array<std::string_view, 15> kPriceWords = {"close", "open",  "high", "low",     "price",
                                                          "prices", "px",   "ohlc", "ohlcv",   "bar",
                                                          "bars",  "return", "returns", "ret", "rets"};
constexpr std::array<std::string_view, 14> kStaticWords = {"calendar", "calendars", "holiday", "holidays", "meta",
                                                           "metadata", "universe",  "mapping", "sessions", "schedule",
                                                           "symbols",  "tickers",   "static",  "lookup"};
constexpr std::array<std::string_view, 10> kLoaders = {"read_csv",    "read_parquet", "read_feather", "read_excel",
                                                       "read_pickle", "read_hdf",     "read_sql",     "download",
                                                       "history",     "bars"};
constexpr std::array<std::string_view, 7> kScalers = {"Normalizer",          "MinMaxScaler",     "RobustScaler",
                                                      "MaxAbsScaler",        "QuantileTransformer",
                                                      "PowerTransformer",    "StandardScaler"};
constexpr std::array<std::string_view, 13> kResampleAggregates = {"sum",  "max",  "min",  "std",   "var",
                                                                  "agg",  "last", "mean", "ohlc",  "first",
                                                                  "apply", "median", "asfreq"};
constexpr std::array<std::string_view, 5> kNanCalls = {"isna", "notna", "dropna", "isnull", "notnull"};

bool has(const std::vector<std::string_view>& chain, std::string_view a) {
  return std::find(chain.begin(), chain.end(), a) != chain.end();
}

// Statements that can change what a name carries. A bare call is kept for reg.update(...), which
// collect_bindings picks out later; loop targets are not among them.
bool is_binding(const pyast::Node& n) {
  switch (n.kind) {
    case K::Assign:
    case K::AugAssign:
    case K::AnnAssign:
    case K::NamedExpr: return true;
    case K::Expr: return n.n("value").kind == K::Call;
    default: return false;
  }
}

std::optional<std::string> origin_of(const Taint& t, std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  auto it = t.future_origin.find(*name);
  return it == t.future_origin.end() ? std::nullopt : it->second;
}

// The name is only added, but its origin is replaced, so the latest binding to record an origin
// decides it.
void mark_future(Taint& t, std::string_view name, std::optional<std::string> origin) {
  t.future.emplace(name);
  t.future_origin.insert_or_assign(std::string(name), std::move(origin));
}

std::optional<std::string> text(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return std::string(*s);
}

// Some subscript of the value reads a future column by a text constant
// anywhere in its slice.
bool reads_future_column(const pyast::Node& value, const Taint& t) {
  // Both walks matter: the outer one finds subscripts at any depth and the inner one finds texts
  // inside a list, so df[['a', 'sig']] counts once sig is a future column.
  pyast::Walk walk = value.walk();
  while (const pyast::Node* n = walk.next()) {
    if (n->kind != K::Subscript) continue;
    pyast::Walk inner = n->n("slice").walk();
    while (const pyast::Node* s = inner.next())
      if (auto c = s->str_const(); c && t.future_cols.contains(*c)) return true;
  }
  return false;
}

}  // namespace

// Files one name by the value bound to it. The sections run one after the other, so a name can
// land in several sets, such as price and future. They read t as well as write it, which is why
// the order of bindings matters and why collect_bindings goes over them twice.
void Analyzer::bind_name(std::string_view name, const pyast::Node& v, Taint& t) {
  ModuleTables m = tables();
  Callables callables(m, t);
  std::vector<std::string_view> chain = facts::chain_attrs(v);
  std::optional<std::string_view> root = facts::root_name(v);

  // Instances and future callables.
  if (v.kind == K::Call)
    if (auto cls = callables.instance_class(v)) t.instances.insert_or_assign(std::string(name), *cls);
  if (callables.future_callable_expr(v)) {
    t.future_callables.emplace(name);
  } else if (v.kind == K::Call && facts::call_name(v) == "partial" && !facts::args(v).empty() &&
             callables.future_callable_expr(*facts::args(v).front())) {
    t.future_callables.emplace(name);
  }

  // Dicts of functions.
  std::optional<std::vector<facts::RegistryItem>> items;
  bool opaque = false;
  if (auto r = facts::registry_items(v)) {
    items = std::move(r->items);
    opaque = r->has_positional;
  } else if (v.kind == K::BinOp && v.op() == "BitOr") {
    items.emplace();
    for (const pyast::Node* operand : facts::flatten_bitor(v)) items->push_back({std::nullopt, operand});
  }
  if (items) {
    Registries regs(m, t);
    facts::SpreadGuard guard;
    auto [info, has_future] = regs.registry_info_of_items_g(*items, opaque, guard);
    // A dict with at least one future function replaces the registry kept for the name. Otherwise
    // its plain keys are added to those already noted, and an empty dict leaves no trace.
    if (has_future) {
      t.registries.insert_or_assign(std::string(name), std::move(info));
    } else if (!info.plain_keys.empty()) {
      auto& keys = t.registry_keys[std::string(name)];
      keys.insert(info.plain_keys.begin(), info.plain_keys.end());
    }
  }

  // Future data: the first case that holds.
  if (facts_.contains_negative_shift(v)) {
    mark_future(t, name, neg_shift_root(v));
  } else if (facts_.contains_reversed_window(v, t.reversed.get())) {
    mark_future(t, name, text(root));
  } else if (const pyast::Node* realign = [&]() -> const pyast::Node* {
               pyast::Walk walk = v.walk();
               while (const pyast::Node* n = walk.next())
                 if (facts_.is_slice_realign(*n)) return n;
               return nullptr;
             }()) {
    mark_future(t, name, facts_.realign_data_root(*realign));
  } else if (calls_future_func(v, t) || reads_future_attr(v, t)) {
    // No origin is written here, so one recorded by an earlier binding of the name stays.
    t.future.emplace(name);
  } else if (root && t.future.contains(*root)) {
    mark_future(t, name, origin_of(t, root));
  } else if (auto source = callables.rewrap_future_name(v)) {
    mark_future(t, name, origin_of(t, *source));
  } else if (!t.future_cols.empty() && reads_future_column(v, t)) {
    // The origin is the value's root: df for df['sig'].mean(), none for df['sig'] * 2, which has
    // no single root.
    mark_future(t, name, text(root));
  }

  // Reversed and descending data.
  if (facts::is_reversed_slice(v) && !facts_.contains_reversed_window(v, t.reversed.get())) t.reversed.emplace(name);
  bool desc = facts_.is_descending_sort(v);
  if (!desc)
    if (auto id = v.name_id()) desc = t.desc_sorted.contains(*id);
  if (desc) {
    bool window = false;
    pyast::Walk walk = v.walk();
    while (const pyast::Node* n = walk.next()) window = window || facts_.descending_window_hit(*n);
    if (!window) t.desc_sorted.emplace(name);
  }

  // Full-sample statistics and cumulative levels.
  if (v.kind == K::Call)
    if (auto receiver = facts::full_stat_receiver(v); receiver && !receiver->empty())
      t.full_stat.insert_or_assign(std::string(name), std::string(*receiver));
  // A diff or pct_change among the links keeps the name out: r.cumsum() is a level,
  // r.cumsum().diff() is not. add_constant passes the trait on when its first argument is a plain
  // level name.
  if ((has(chain, "cumsum") || has(chain, "cumprod")) && !has(chain, "diff") && !has(chain, "pct_change")) {
    t.levels.emplace(name);
  } else if (v.kind == K::Call && facts::call_name(v) == "add_constant" && !facts::args(v).empty()) {
    if (auto id = facts::args(v).front()->name_id(); id && t.levels.contains(*id)) t.levels.emplace(name);
  }

  // Price data and loader frames.
  bool loader = std::any_of(chain.begin(), chain.end(), [](std::string_view a) { return facts::among(a, kLoaders); });
  if (loader) {
    bool price;
    // The name's own words come first, price words ahead of static ones. Without either, the texts
    // in the call decide: just a lookup word gives false, a price word beside it gives true, and
    // neither gives true.
    if (facts::toks_hit(name, kPriceWords)) {
      price = true;
    } else if (facts::toks_hit(name, kStaticWords)) {
      price = false;
    } else {
      bool lookup = false, priced = false;
      for (const std::string& s : facts::string_constants(v)) {
        lookup = lookup || facts::toks_hit(s, kStaticWords);
        priced = priced || facts::toks_hit(s, kPriceWords);
      }
      price = !lookup || priced;
    }
    if (price) t.price.emplace(name);
    // A copied frame can be price data but is not filed as a loader frame, while a frame such as
    // meta is one even though it is not price data.
    if (!has(chain, "copy")) t.loader_frames.emplace(name);
  } else if (root && t.price.contains(*root)) {
    t.price.emplace(name);
    // A plain alias is still the same frame, whereas a value computed from it, such as
    // prices.head(5), takes over just the price trait.
    if (v.kind == K::Name && t.loader_frames.contains(*root)) t.loader_frames.emplace(name);
  } else if (facts::toks_hit(name, kPriceWords) &&
             (v.kind == K::BinOp || v.kind == K::UnaryOp || v.kind == K::Call || v.kind == K::Attribute ||
              v.kind == K::Subscript)) {
    // Here the name is the sole evidence, so the value must be an expression of one of these
    // kinds; close = 5 marks nothing.
    t.price.emplace(name);
  }

  if (v.kind == K::Call && facts::among(facts::call_name(v), kScalers)) t.scalers.emplace(name);

  // Traits of the attribute chain.
  if (!chain.empty()) {
    bool rolling = has(chain, "rolling");
    if (rolling) t.rolling.emplace(name);
    // r.rolling(20).std() counts, and r.rolling(20).std().shift(1) does not, since the shift moves
    // the estimate to a later bar.
    if (has(chain, "std") && (rolling || has(chain, "ewm")) && !has(chain, "shift")) t.same_bar_vol.emplace(name);
    auto first_rolling = std::find(chain.begin(), chain.end(), "rolling");
    if (first_rolling != chain.end() && first_rolling + 1 != chain.end() &&
        (std::find(first_rolling + 1, chain.end(), "sum") != chain.end() ||
         std::find(first_rolling + 1, chain.end(), "mean") != chain.end()) &&
        facts::returns_evidence(v))
      t.overlap_sums.emplace(name);
    // The aggregate has to be the link right after resample, and a shift further on excludes the
    // name. The iterator tests come first because resample + 1 must not be read at the end of the
    // chain.
    auto resample = std::find(chain.begin(), chain.end(), "resample");
    if (resample != chain.end() && resample + 1 != chain.end() && facts::among(*(resample + 1), kResampleAggregates) &&
        std::find(resample + 1, chain.end(), "shift") == chain.end())
      t.resampled.emplace(name);
  }

  if ((root && t.wallclock.contains(*root)) || [&] {
        pyast::Walk walk = v.walk();
        while (const pyast::Node* n = walk.next())
          if (facts::is_wallclock_call(*n)) return true;
        return false;
      }())
    t.wallclock.emplace(name);

  if ((has(chain, "sort_values") || has(chain, "rank") || has(chain, "nlargest")) && !has(chain, "groupby") &&
      facts::returns_evidence(v))
    t.ranked.emplace(name);
}

void Analyzer::collect_bindings(const ScopeNodes& nodes, Taint& t) {
  std::vector<const pyast::Node*> stmts;
  for (const pyast::Node* n : nodes)
    if (is_binding(*n)) stmts.push_back(n);
  ModuleTables m = tables();
  // Merges a dict given as a value into the registry r. A true result from merge_registry_seed
  // marks the registry opaque, provided one exists by then; the lookup here creates none.
  auto merge_seed = [&](std::string_view r, const pyast::Node& value) {
    Registries regs(m, t);
    if (regs.merge_registry_seed(r, value))
      if (auto it = t.registries.find(r); it != t.registries.end()) it->second.opaque = true;
  };
  // The second pass lets a statement see names bound further down: with b = a followed by a =
  // close.shift(-1), b is marked on pass two. If c = b stands before both, c would need a third
  // pass and stays unmarked.
  for (int pass = 0; pass < 2; ++pass) {
    for (const pyast::Node* s : stmts) {
      if (s->kind == K::Expr) {
        const pyast::Node& call = s->n("value");
        const pyast::Node& f = facts::func(call);
        if (f.kind != K::Attribute || f.attr() != "update") continue;
        auto r = f.n("value").name_id();
        if (!r) continue;
        std::string reg(*r);
        // Positional arguments are whole dicts. A keyword is an entry of its own, except **more,
        // whose arg is empty and which is merged as a dict.
        for (const auto& a : facts::args(call)) merge_seed(reg, *a);
        for (const auto& kw : facts::keywords(call)) {
          auto* arg = std::get_if<pyast::fv::OptStr>(kw->field("arg"));
          if (arg && arg->s) {
            Registries(m, t).note_registry_entry(reg, *arg->s, kw->n("value"));
          } else {
            merge_seed(reg, kw->n("value"));
          }
        }
        continue;
      }
      if (s->kind == K::NamedExpr) {
        if (auto id = s->n("target").name_id()) bind_name(*id, s->n("value"), t);
        continue;
      }
      const pyast::Node* v = s->node("value");
      if (!v) continue;
      if (s->kind == K::AugAssign && s->op() == "BitOr")
        if (auto r = s->n("target").name_id()) merge_seed(*r, *v);
      // Column renames carry future columns over.
      pyast::Walk walk = v->walk();
      // Done ahead of the targets, so that bind_name already knows the new column names when this
      // statement's own name is bound.
      while (const pyast::Node* n = walk.next()) {
        if (n->kind != K::Call || !facts::is_method_call(*n, "rename")) continue;
        const pyast::Node* cols = facts::kw(*n, "columns");
        if (!cols || cols->kind != K::Dict) continue;
        // A ** entry in the dict has a null key, so pairs are matched by index and the null ones
        // skipped. The old name stays in the set: renaming sig to s2 leaves both.
        const auto& keys = optional_items(*cols, "keys");
        const auto& values = cols->list("values");
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
          if (!keys[i] || !values[i]) continue;
          auto from = keys[i]->str_const();
          auto to = values[i]->str_const();
          if (from && to && t.future_cols.contains(*from)) t.future_cols.emplace(*to);
        }
      }
      for (const pyast::Node* target : targets_of(*s)) {
        switch (target->kind) {
          case K::Attribute:
            if (target->attr() == "index")
              if (auto x = target->n("value").name_id()) {
                auto entry = facts_.head_offsets.find(*x);
                auto offset = facts_.slice_head_offset(*v);
                // After a = close[1:], setting a.index = close.index[:-1] gives 1 - 0 = 1: each
                // value sits on the label one row earlier, which is future data. With
                // close.index[1:] the difference is 0 and nothing is marked.
                if (entry != facts_.head_offsets.end() && offset &&
                    entry->second.offset - *offset == num::BigInt(1))
                  mark_future(t, *x, entry->second.base);
              }
            break;
          case K::Subscript: {
            // The value itself must produce future data; assigning a name already known as future
            // does not mark the column.
            if (auto c = target->n("slice").str_const();
                c && (facts_.contains_negative_shift(*v) || facts_.contains_reversed_window(*v, t.reversed.get()) ||
                      facts_.contains_slice_realign(*v) || calls_future_func(*v, t)))
              t.future_cols.emplace(*c);
            if (auto r = target->n("value").name_id()) {
              auto key = facts_.resolve_str_const(target->n("slice"));
              Registries(m, t).note_registry_entry(*r, key, *v);
            }
            break;
          }
          case K::Name:
            if (auto id = target->name_id()) bind_name(*id, *v, t);
            break;
          case K::List:
          case K::Tuple:
            // The whole value is bound to each plain name, so x, y = close.shift(-1), 1 marks y as
            // well as x.
            for (const auto& e : target->list("elts"))
              if (auto id = e ? e->name_id() : std::nullopt) bind_name(*id, *v, t);
            break;
          default: break;
        }
      }
    }
  }
  // Runs once over all nodes, not just the bindings, since these traits do not depend on what
  // other names carry.
  for (const pyast::Node* n : nodes) {
    if (n->kind != K::Call) continue;
    const pyast::Node& f = facts::func(*n);
    if (f.kind != K::Attribute) continue;
    if (f.attr() == "copy") {
      if (auto r = facts::root_name(f.n("value"))) t.copied.emplace(*r);
    } else if (facts::among(f.attr(), kNanCalls)) {
      t.nan_handled = true;
    }
  }
}

}  // namespace qv::analyzer
