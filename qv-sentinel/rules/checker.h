// The statement checks of one scope, grouped by the kind of node they look
// at; each group lives in its own file of this folder. A Checker is made by
// Analyzer::check_rules for one scope and reports through Analyzer::emit.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "qv-sentinel/analyzer/analyzer.h"
#include "qv-sentinel/analyzer/taint.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer::rules {

class Checker {
 public:
  Checker(Analyzer& analyzer, const Taint& taint) : a_(analyzer), t_(taint), facts_(analyzer.facts()) {}

  // QN001 over the expressions a statement computes with.
  void negative_shifts(const pyast::Node& stmt);

 private:
  Analyzer& a_;
  const Taint& t_;
  const Facts& facts_;

  RingWalks& walks() { return a_.walks(); }
  void report_negative_shifts(const pyast::Node& subtree);
};

}  // namespace qv::analyzer::rules
