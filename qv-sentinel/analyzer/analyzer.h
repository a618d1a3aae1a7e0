// The rule engine over one converted module: built once per review, run
// once, its findings then taken. Lives on the analysis thread and only
// reads the module.
//
// Built so far: the module's facts, the module-wide flags, the
// unseeded-randomness check (QN012), the statement checks of one scope
// (check_rules, defined in rules/), the finding recorder with its
// one-per-rule-and-line rule, and the final order of the findings. The flow
// analysis plugs in through check_rules and emit().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qv-sentinel/analyzer/class_model.h"
#include "qv-sentinel/analyzer/finding.h"
#include "qv-sentinel/analyzer/ring_walk.h"
#include "qv-sentinel/analyzer/taint.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

class Analyzer {
 public:
  // The module must outlive the analyzer: the facts borrow its nodes.
  explicit Analyzer(const pyast::Node& module);
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // The module-wide checks, then the findings sorted by line, column and
  // rule code; a QN004 on the line of the QN014 finding is dropped.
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

  std::vector<Finding> take_findings() { return std::move(findings_); }

  const Facts& facts() const { return facts_; }
  // Some call of default_rng or seed passes an argument.
  bool seeded() const { return seeded_; }
  // The module splits its data for training and testing.
  bool split_seen() const { return split_seen_; }
  // The module scope holds price data; set by the module scope's analysis.
  bool price_data_seen() const { return price_data_seen_; }
  void set_price_data_seen(bool seen) { price_data_seen_ = seen; }
  // Centred rollings of the current scope that only feed a chart.
  const std::unordered_set<const pyast::Node*>& plot_only_rollings() const { return plot_only_rollings_; }
  // The class model and what instance_class reads of the module; filled by
  // the search for future-returning functions.
  const OO& oo() const { return oo_; }
  ClassTables class_tables(const Taint& taint) const { return {oo_, classes_, class_factories_, taint.instances}; }
  // The breadth-first walks the statement checks share.
  RingWalks& walks() { return walks_; }

 private:
  const pyast::Node& module_;
  Facts facts_;
  std::vector<Finding> findings_;
  std::unordered_set<std::string> emitted_;  // rule code, a space, the line
  std::optional<std::uint32_t> qn014_line_;
  bool seeded_ = false;
  bool split_seen_ = false;
  bool price_data_seen_ = false;
  std::unordered_set<const pyast::Node*> plot_only_rollings_;
  OO oo_;
  facts::TextSet classes_;
  facts::TextMap<std::string> class_factories_;
  RingWalks walks_;

  void check_unseeded_randomness();
};

}  // namespace qv::analyzer
