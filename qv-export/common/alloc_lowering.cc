/*
 * Turns an allocation tree into a flat AllocProgram. lower_alloc first fixes each ticker's
 * position in the universe, then a Lowerer walks the tree depth first, filling one NodeFn per node
 * and registering the series that node reads. The registry is shared by the whole walk, so equal
 * series in different branches get one name. The finished functions and series are taken out of
 * the Lowerer only after the walk.
 */
#include "qv-export/common/alloc_lowering.h"

#include "qv-export/common/rule_lowering.h"
#include "qv-strategy/tree.h"

namespace qv::exporter::common {

namespace {

class Lowerer {
 public:
  Lowerer(const Syntax& syntax, std::map<std::string, std::size_t> index) : syntax_(syntax), index_(std::move(index)) {}

  // Returns the id of the node, which is also its index in fns_. The node is built in the local f
  // and stored at the end, because walking the children grows fns_ and would invalidate a
  // reference to the placeholder.
  std::size_t walk(const ir::Node& node, const std::string& label) {
    std::size_t id = fns_.size();
    fns_.emplace_back();  // the placeholder keeps pre-order ids for the subtree
    NodeFn f;
    f.id = id;
    f.label = label;
    using N = ir::Node;
    if (const auto* a = std::get_if<N::Asset>(&node.v)) {
      f.kind = "asset";
      f.asset = index_.at(a->ticker);
    } else if (std::holds_alternative<N::WeightEqual>(node.v) || std::holds_alternative<N::Group>(node.v)) {
      f.kind = "equal";
      f.kids = kids(node, label);
    } else if (const auto* ws = std::get_if<N::WeightSpecified>(&node.v)) {
      f.kind = "specified";
      // Weights follow the order of ws->children and kids that of node.children(); the two must
      // agree for weights[i] to belong to kids[i].
      for (const auto& p : ws->children) f.weights.push_back(p.weight);
      f.kids = kids(node, label);
    } else if (std::holds_alternative<N::WeightInverseVol>(node.v) || std::holds_alternative<N::WeightVol>(node.v)) {
      bool inverse = std::holds_alternative<N::WeightInverseVol>(node.v);
      f.kind = inverse ? "inverse_vol" : "vol";
      std::int64_t window = inverse ? std::get<N::WeightInverseVol>(node.v).window : std::get<N::WeightVol>(node.v).window;
      // The series are registered before the children are walked, so a node's own series are
      // numbered ahead of those first used in its subtree. A child that is itself a tree is
      // measured by its primary ticker.
      for (const ir::Node* k : node.children())
        f.vol_series.push_back(registry_.add("std_return", ir::primary_ticker(*k).value_or(""), window, {}));
      f.kids = kids(node, label);
    } else if (const auto* flt = std::get_if<N::Filter>(&node.v)) {
      f.kind = "filter";
      f.top = flt->select == "top";
      f.count = flt->count;
      // A filter ranks either by one indicator or by a weighted score of several terms. In both
      // forms the offset is kept beside the series names, so the same indicator at two offsets
      // shares a series.
      if (flt->by) {
        for (const ir::Node* k : node.children())
          f.by_series.push_back(registry_.add(flt->by->indicator, ir::primary_ticker(*k).value_or(""),
                                              flt->by->window, flt->by->macd_params()));
        f.by_offset = flt->by->offset;
      } else {
        for (const auto& term : flt->score) {
          ScoreEntry e{term.weight, term.normalize, term.offset, {}};
          for (const ir::Node* k : node.children()) {
            ir::IndicatorRef r = term.to_ref(ir::primary_ticker(*k).value_or(""));
            e.series.push_back(registry_.add(r.indicator, r.ticker, r.window, r.macd_params()));
          }
          f.scores.push_back(std::move(e));
        }
      }
      f.kids = kids(node, label);
    } else {
      const auto& i = std::get<N::If>(node.v);
      f.kind = "if";
      // The condition is lowered before the branches, so its series get the lower numbers. The
      // else branch is numbered after the whole then subtree.
      f.cond = cond_expr(i.condition, syntax_, registry_, std::nullopt);
      f.then_id = walk(*i.then, label + ".then");
      f.kids.push_back(f.then_id);
      if (i.otherwise) {
        f.else_id = walk(**i.otherwise, label + ".else");
        f.kids.push_back(*f.else_id);
      }
    }
    fns_[id] = std::move(f);
    return id;
  }

  std::vector<std::size_t> kids(const ir::Node& node, const std::string& label) {
    std::vector<std::size_t> out;
    auto children = node.children();
    for (std::size_t i = 0; i < children.size(); ++i)
      out.push_back(walk(*children[i], label + ".children[" + std::to_string(i) + "]"));
    return out;
  }

  Registry registry_;
  std::vector<NodeFn> fns_;

 private:
  // Held by reference, so the Syntax must outlive the Lowerer.
  const Syntax& syntax_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace

AllocProgram lower_alloc(const ir::AllocationStrategy& s, const Syntax& syntax) {
  ir::Strategy whole{s};
  AllocProgram p;
  p.universe = ir::asset_universe(whole);
  p.data_tickers = ir::data_tickers(whole);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < p.universe.size(); ++i) index[p.universe[i]] = i;
  Lowerer lowerer(syntax, index);
  lowerer.walk(s.root, "root");
  if (const auto* n = std::get_if<std::int64_t>(&s.rebalance)) {
    p.mode = "every";
    p.every = *n;
  } else {
    p.mode = std::get<std::string>(s.rebalance);
  }
  // An index into the universe; without a cash ticker it keeps the default -1. at() throws if the
  // ticker is missing from the universe.
  if (s.cash_ticker) p.cash = static_cast<std::int64_t>(index.at(*s.cash_ticker));
  p.series = lowerer.registry_.specs();
  p.fns = std::move(lowerer.fns_);
  // The program points at the caller's strategy, not at the local copy, so s must outlive the
  // program.
  p.strategy = &s;
  return p;
}

}  // namespace qv::exporter::common
