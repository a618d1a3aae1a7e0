// The statement checks of one scope, grouped by the kind of node they look
// at; each group lives in its own file of this folder. A Checker is made by
// Analyzer::check_rules for one scope and reports through Analyzer::emit.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/analyzer/taint.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer::rules {

// One call as the call checks read it.
struct CallParts {
  const pyast::Node& n;
  std::optional<std::string_view> method;  // the attr of an Attribute func
  const pyast::Node* receiver;             // that Attribute's value
  std::optional<std::string_view> name;    // facts::call_name
};

class Checker {
 public:
  Checker(Analyzer& analyzer, const Taint& taint) : a_(analyzer), t_(taint), facts_(analyzer.facts()) {}

  // QN001 over the expressions a statement computes with.
  void negative_shifts(const pyast::Node& stmt);
  // QN005, QN013, QN018 on an Assign or AnnAssign with a value.
  void assignment(const pyast::Node& stmt);
  void binop(const pyast::Node& n);
  void compare(const pyast::Node& n);
  void subscript(const pyast::Node& n);
  void call(const pyast::Node& n);

 private:
  Analyzer& a_;
  const Taint& t_;
  const Facts& facts_;

  RingWalks& walks() { return a_.walks(); }
  void report_negative_shifts(const pyast::Node& subtree);

  void future_feature(const pyast::Node& value);
  void loader_frame_write(const pyast::Node& stmt, const pyast::Node& value);
  void full_kelly(const pyast::Node& stmt, const pyast::Node& value);

  void same_bar_vol_sizing(const pyast::Node& n, const pyast::Node& left, const pyast::Node& right,
                           std::optional<std::string_view> op);
  void overlapping_annualised(const pyast::Node& n);
  void full_sample_normalising(const pyast::Node& n);

  // QN023 over the operands of one combination, reported at `at`.
  void erased_alignment(std::span<const pyast::Node* const> operands, const pyast::Node& at);
  void concat_alignment(const pyast::Node& call);

  void method_alignment(const CallParts& c);
  void descending_window(const CallParts& c);
  void backward_fill(const CallParts& c);
  void centred_rolling(const CallParts& c);
  void fillna(const CallParts& c);
  void group_transform(const CallParts& c);
  void forward_asof(const CallParts& c);

  void regression_on_levels(const CallParts& c);
  void shuffled_split(const CallParts& c);
  void kfold(const CallParts& c);
  void fitted_on_everything(const CallParts& c);
  void top_rows(const CallParts& c);
};

}  // namespace qv::analyzer::rules
