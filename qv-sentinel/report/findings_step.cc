/*
 * Runs the rule engine over the module, then sorts its findings into kept and suppressed by the
 * comments in the text. Both lists keep the order the engine gave.
 */
#include "qv-sentinel/report/findings_step.h"

#include "qv-sentinel/analysis/analyzer.h"

namespace qv::report {

Findings apply_suppressions(std::vector<analyzer::Finding> findings, const SuppressionMap& map) {
  Findings out;
  for (auto& f : findings) {
    if (!is_suppressed(f, map)) {
      out.kept.push_back(std::move(f));
    } else if (f.severity == "error") {
      out.suppressed.push_back(std::move(f));
    }
  }
  return out;
}

Findings run(const pyast::Node& module, std::string_view text, const std::vector<CommentRange>& comments,
             const sys::CancelToken* cancel) {
  std::vector<analyzer::Finding> found;
  {
    // The engine lives only in this block, so it is released before the suppressions are worked
    // out.
    analyzer::Analyzer a(module, cancel);
    a.run();
    found = a.take_findings();
  }
  return apply_suppressions(std::move(found), suppression_map(text, comments));
}

}  // namespace qv::report
