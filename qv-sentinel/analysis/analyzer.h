// The rule engine over one converted module: built once per review, run
// once, its findings then taken. Lives on the analysis thread and only
// reads the module; in a large module, independent parts of the work run
// on threads beside it and are joined before it goes on.
//
// Building it gathers what the checks need of the module as a whole: the
// facts, the module-wide flags, the future-returning functions with the
// class model, pass-through functions and dicts of functions, the lists of
// functions and the instance factories. Running it makes the module-wide
// checks, reviews every scope (bindings, rule checks, the entry functions'
// returns) and sorts the findings. A cancelled token stops the work early;
// the caller then discards the findings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qv-sentinel/analysis/entry_targets.h"
#include "qv-sentinel/analyzer/callables.h"
#include "qv-sentinel/analyzer/class_model.h"
#include "qv-sentinel/analyzer/finding.h"
#include "qv-sentinel/analyzer/func_dicts.h"
#include "qv-sentinel/analyzer/ring_walk.h"
#include "qv-sentinel/analyzer/taint.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"
#include "qv-sys/cancel.h"

namespace qv::analyzer {

using ScopeNodes = std::vector<const pyast::Node*>;

class Analyzer {
 public:
  // What one review lane gathers: a lane reviews some of the module's
  // definitions on a thread of its own, and its findings are taken into the
  // module's in the order the definitions come.
  struct Lane {
    std::vector<Finding> findings;
    std::unordered_set<std::string> emitted;  // rule code, a space, the line
    std::unordered_set<const pyast::Node*> plot_only_rollings;
    RingWalks walks;
  };

  // The module must outlive the analyzer: the facts borrow its nodes.
  explicit Analyzer(const pyast::Node& module, const sys::CancelToken* cancel = nullptr);
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // The most lanes the module's definitions are reviewed in (1: all on the
  // calling thread); lanes are used only for modules large enough to gain.
  void set_max_lanes(std::size_t lanes) { max_lanes_ = std::max<std::size_t>(lanes, 1); }

  // The module-wide checks, the review of every scope, then the findings
  // sorted by line, column and rule code; a QN004 on the line of the QN014
  // finding is dropped.
  void run();

  // Records a finding about the node with its severity (the rule's default
  // unless given) and reference; nothing when the rule was already reported
  // on that line.
  void emit(std::string_view rule, const pyast::Node& node, std::string message,
            std::optional<std::string_view> severity = std::nullopt);

  // QN017 with its fixed message.
  void emit_qn017(const pyast::Node& node);

  // The statement checks over one scope's nodes (every node of the scope in
  // source order, definitions but not their bodies), read against the
  // scope's taint. Replaces the set of plot-only centred rollings.
  void check_rules(const std::vector<const pyast::Node*>& nodes, const Taint& taint);

  std::vector<Finding> take_findings() { return std::move(main_lane_.findings); }

  const Facts& facts() const { return facts_; }
  // Some call of default_rng or seed passes an argument.
  bool seeded() const { return seeded_; }
  // The module splits its data for training and testing.
  bool split_seen() const { return split_seen_; }
  // The module scope holds price data or a price-named identifier.
  bool price_data_seen() const { return price_data_seen_; }
  void set_price_data_seen(bool seen) { price_data_seen_ = seen; }
  // Centred rollings of the current scope that only feed a chart.
  const std::unordered_set<const pyast::Node*>& plot_only_rollings() const { return lane().plot_only_rollings; }
  ClassTables class_tables(const Taint& taint) const { return {oo_, classes_, class_factories_, taint.instances}; }
  // The breadth-first walks the statement checks share.
  RingWalks& walks() { return lane().walks; }
  const facts::TextSet& future_funcs() const { return future_funcs_; }
  const OO& oo() const { return oo_; }
  const facts::TextSet& classes() const { return classes_; }
  const facts::TextMap<std::string>& class_factories() const { return class_factories_; }
  const facts::TextMap<PassInfo>& passthrough() const { return passthrough_; }
  const DictRecs& dict_recs() const { return dict_recs_; }
  const FuncLists& func_lists() const { return func_lists_; }
  ModuleTables tables() const;

  // Scope review: bindings, rule checks, nested scopes on copies of the
  // taint and, at module level, the entry functions' returns.
  void analyze_scope(const std::vector<pyast::NodePtr>& body, Taint& taint, bool is_module);
  void collect_bindings(const ScopeNodes& nodes, Taint& taint);
  void bind_name(std::string_view name, const pyast::Node& value, Taint& taint);

  // How the expression carries future data in the scope ("a negative
  // shift", "'sig'", ...), skipping what exempt_ids exempts; none when it
  // does not.
  std::optional<std::string> flow_future(const pyast::Node& expr, const entry_flow::FlowNames& names,
                                         const entry_flow::FlowNames& cols, const Taint& taint) const;
  // The data under the expression's first negative shift.
  std::optional<std::string> neg_shift_root(const pyast::Node& expr) const;
  bool calls_future_func(const pyast::Node& expr, const Taint& taint) const;
  bool reads_future_attr(const pyast::Node& expr, const Taint& taint) const;
  bool call_is_future(const pyast::Node& call, const Taint& taint) const;
  std::optional<std::string> instance_class(const pyast::Node& expr, const Taint& taint) const;
  bool future_callable_expr(const pyast::Node& expr, const Taint& taint) const;

  // Entry flow: grows the future names and columns from a scope's bindings.
  void derive(const ScopeNodes& nodes, entry_flow::FlowNames& names, entry_flow::FlowNames& cols,
              const Taint& taint, bool nested) const;

  // A name or attribute word of the metric list.
  static bool metricish(const pyast::Node& expr);

 private:
  const pyast::Node& module_;
  const sys::CancelToken* cancel_;
  Facts facts_;
  Lane main_lane_;  // the module's own findings, and the calling thread's
  std::size_t max_lanes_ = 4;
  std::optional<std::uint32_t> qn014_line_;
  bool seeded_ = false;
  bool split_seen_ = false;
  bool price_data_seen_ = false;
  facts::TextSet future_funcs_;
  OO oo_;
  facts::TextMap<PassInfo> passthrough_;
  DictRecs dict_recs_;
  facts::TextSet classes_;
  FuncLists func_lists_;
  facts::TextMap<std::string> class_factories_;
  std::optional<std::unordered_set<const pyast::Node*>> entry_funcs_;

  bool cancelled() const { return cancel_ && cancel_->cancelled(); }
  void check_unseeded_randomness();
  // Where the module-wide QN014 and QN015 findings stand, if anywhere.
  // They read only the facts' tables and the tree (never the scope lists
  // the facts fill on asking), so they are searched on a thread of their
  // own while the future-returning functions are; the entry functions,
  // which read only the tree, are selected there too.
  struct GlobalSites {
    const pyast::Node* qn014 = nullptr;
    const pyast::Node* qn015 = nullptr;
    bool raised = false;  // a number step raised on the search's thread
    std::optional<std::unordered_set<const pyast::Node*>> entries;
  };
  const pyast::Node* qn014_site(const facts::ViewSet& identifiers) const;
  const pyast::Node* qn015_site(const facts::ViewSet& identifiers) const;
  GlobalSites global_sites() const;
  void check_globals(const GlobalSites& sites);
  std::optional<GlobalSites> global_sites_;
  std::jthread global_search_;  // joined before the facts it reads go
  void select_entries();
  std::unordered_set<const pyast::Node*> entry_functions() const;
  // The lane of the calling thread: a review lane's while it runs one, the
  // module's otherwise.
  Lane& lane();
  const Lane& lane() const;
  // Runs the job with the calling thread's findings going to the lane.
  void run_in_lane(Lane& lane, const std::function<void()>& job);
  // Takes a lane's findings in after the module's, each unless its rule was
  // already reported on its line.
  void merge_lane(Lane& lane);
  // The review of one definition met in a scope's nodes: its body, on a
  // copy of the scope's taint, and at module level its returns.
  void review_definition(const pyast::Node& def, const Taint& taint, bool is_module);
  // The module scope's rule checks and its definitions' reviews, the
  // definitions in lanes beside each other.
  void review_module_scope(const ScopeNodes& nodes, const Taint& taint);
  void review_entry(const pyast::Node& function, const Taint& taint);
};

}  // namespace qv::analyzer
