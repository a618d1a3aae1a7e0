// The module's definitions reviewed in lanes beside each other. A
// definition's review reads the module-wide tables and the module scope's
// taint, which no longer change once the module's bindings are collected,
// so the lanes need nothing of each other nor of the module's rule checks;
// their findings are taken in the order the definitions come, which gives
// the findings a review on one thread gives.
#include <algorithm>
#include <span>
#include <thread>
#include <vector>

#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/parts.h"

namespace qv::analyzer {

namespace {

using pyast::K;

// Below this many lines of definitions a lane's thread costs more than it saves.
constexpr std::uint64_t kLinesPerLane = 2000;

std::uint64_t lines_of(const pyast::Node& n) { return n.pos ? n.pos->end_lineno - n.pos->lineno + 1 : 1; }

// The definitions cut into `lanes` runs of about equal lines, in order.
std::vector<std::span<const pyast::Node* const>> runs_of(const ScopeNodes& defs, std::size_t lanes,
                                                        std::uint64_t total) {
  std::vector<std::span<const pyast::Node* const>> runs;
  std::size_t begin = 0;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    seen += lines_of(*defs[i]);
    if (runs.size() + 1 < lanes && seen * lanes >= total * (runs.size() + 1)) {
      runs.emplace_back(defs.data() + begin, i + 1 - begin);
      begin = i + 1;
    }
  }
  if (begin < defs.size()) runs.emplace_back(defs.data() + begin, defs.size() - begin);
  return runs;
}

}  // namespace

void Analyzer::review_module_scope(const ScopeNodes& nodes, const Taint& taint) {
  ScopeNodes defs;
  for (const pyast::Node* n : nodes)
    if (n->kind == K::FunctionDef || n->kind == K::AsyncFunctionDef || n->kind == K::ClassDef) defs.push_back(n);
  std::uint64_t total = 0;
  for (const pyast::Node* d : defs) total += lines_of(*d);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t lanes =
      std::min({max_lanes_, cores, static_cast<std::size_t>(total / kLinesPerLane) + 1, defs.size()});
  auto review = [&](std::span<const pyast::Node* const> run) {
    for (const pyast::Node* d : run) review_definition(*d, taint, true);
  };
  if (lanes <= 1) {
    check_rules(nodes, taint);
    review(defs);
    return;
  }
  // What the reviews would fill on first asking is filled here, so that the
  // lanes only read it.
  for (const pyast::Node* n : facts_.order)
    if (n->kind == K::FunctionDef || n->kind == K::AsyncFunctionDef || n->kind == K::ClassDef)
      facts_.scope_nodes(n->list("body"));
  if (!entry_funcs_) select_entries();

  std::vector<std::span<const pyast::Node* const>> runs = runs_of(defs, lanes, total);
  // The module scope's findings and the first run's go straight to the
  // module's own lane, in the order a review on one thread gives them.
  std::vector<Lane> side_lanes(runs.size());
  run_parts(runs.size(), true, [&](std::size_t k) {
    if (k == 0) {
      check_rules(nodes, taint);
      review(runs[0]);
    } else {
      run_in_lane(side_lanes[k], [&] { review(runs[k]); });
    }
  });
  for (std::size_t k = 1; k < runs.size(); ++k) merge_lane(side_lanes[k]);
}

}  // namespace qv::analyzer
