#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/analyzer/targets.h"
#include "qv-sentinel/rules/checker.h"

namespace qv::analyzer::rules {

namespace {

using pyast::K;

bool is_expression(K k) { return k >= K::BoolOp && k <= K::Slice; }

}  // namespace

void Checker::report_negative_shifts(const pyast::Node& subtree) {
  walks().each(subtree, [&](const pyast::Node& x) {
    if (facts_.is_negative_shift(x))
      a_.emit("QN001", x,
              "Negative shift pulls future bars straight into this logic \u2014 a live strategy can't see them; shift "
              "the signal forward with .shift(1) instead of reaching back with .shift(-n).");
  });
}

void Checker::negative_shifts(const pyast::Node& stmt) {
  switch (stmt.kind) {
    case K::Module:
    case K::FunctionDef:
    case K::AsyncFunctionDef:
    case K::ClassDef:
    case K::Return:
    case K::Import:
    case K::ImportFrom:
      return;
    case K::Assign:
    case K::AugAssign:
    case K::AnnAssign:
      // A label built by y = close.shift(-1) is the value, not a target.
      for (const pyast::Node* t : targets_of(stmt)) report_negative_shifts(*t);
      return;
    default:
      break;
  }
  if (is_expression(stmt.kind) || stmt.kind > K::Slice) return;
  // Only expressions directly under the statement: with items, handlers and
  // match cases are left alone.
  stmt.each_child([&](const pyast::Node& c) {
    if (is_expression(c.kind)) report_negative_shifts(c);
  });
}

}  // namespace qv::analyzer::rules
