// The rule engine over one converted module: built once per review, run
// once, its findings then taken. Lives on the analysis thread and only
// reads the module.
//
// Built so far: the module-wide flags, the unseeded-randomness check
// (QN012), the finding recorder with its one-per-rule-and-line rule, and the
// final order of the findings. The flow analysis and the statement checks of
// each scope plug in through emit().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qv-sentinel/analyzer/finding.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

class Analyzer {
 public:
  explicit Analyzer(const pyast::Node& module);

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

  std::vector<Finding> take_findings() { return std::move(findings_); }

  // Some call of default_rng or seed passes an argument.
  bool seeded() const { return seeded_; }
  // The module splits its data for training and testing.
  bool split_seen() const { return split_seen_; }

 private:
  const pyast::Node& module_;
  std::vector<Finding> findings_;
  std::unordered_set<std::string> emitted_;  // rule code, a space, the line
  std::optional<std::uint32_t> qn014_line_;
  bool seeded_ = false;
  bool split_seen_ = false;

  void check_unseeded_randomness();
};

}  // namespace qv::analyzer
