// The module's definitions reviewed in lanes beside each other. A
// definition's review reads the module-wide tables and the module scope's
// taint, which no longer change once the module scope is reviewed, so the
// lanes need nothing of each other; their findings are taken in the order
// the definitions come, which gives the findings a review on one thread
// gives.
#include <algorithm>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "qv-sentinel/analyzer/analyzer.h"
#include "qv-sentinel/num.h"
#include "qv-sys/stack_thread.h"

namespace qv::analyzer {

namespace {

using pyast::K;

// Below this many lines of definitions a lane's thread costs more than it saves.
constexpr std::uint64_t kLinesPerLane = 2000;
// As the analysis thread's: the checks recurse as deep as the depth limits let nested code go.
constexpr std::size_t kLaneStack = 536870912;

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

void Analyzer::review_definitions_in_lanes(const ScopeNodes& defs, const Taint& taint) {
  std::uint64_t total = 0;
  for (const pyast::Node* d : defs) total += lines_of(*d);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t lanes =
      std::min({max_lanes_, cores, static_cast<std::size_t>(total / kLinesPerLane) + 1, defs.size()});
  auto review = [&](std::span<const pyast::Node* const> run) {
    for (const pyast::Node* d : run) review_definition(*d, taint, true);
  };
  if (lanes <= 1) {
    review(defs);
    return;
  }
  // What the reviews would fill on first asking is filled here, so that the
  // lanes only read it.
  for (const pyast::Node* n : facts_.order)
    if (n->kind == K::FunctionDef || n->kind == K::AsyncFunctionDef || n->kind == K::ClassDef)
      facts_.scope_nodes(n->list("body"));
  if (!entry_funcs_) select_entries();

  struct Job {
    std::span<const pyast::Node* const> run;
    Lane lane;
    std::optional<std::expected<sys::ThreadEnd, std::string>> end;
    std::exception_ptr error;
    bool raised = false;  // a number step raised in the lane
    std::jthread thread;  // last: joined before the rest goes
  };
  std::vector<std::span<const pyast::Node* const>> runs = runs_of(defs, lanes, total);
  std::vector<Job> jobs(runs.size() - 1);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& j = jobs[i];
    j.run = runs[i + 1];
    auto lane_main = [this, &j, &review] {
      num::set_raised(false);
      try {
        run_in_lane(j.lane, [&] { review(j.run); });
      } catch (...) {
        j.error = std::current_exception();
      }
      j.raised = num::raised();
    };
    try {
      j.thread = std::jthread(
          [&j, lane_main] { j.end = sys::run_on_stack_thread("qv-review-lane", kLaneStack, lane_main); });
    } catch (const std::system_error&) {
      // No thread to be had: this run is reviewed below instead.
    }
  }
  review(runs[0]);
  for (Job& j : jobs) {
    if (j.thread.joinable()) j.thread.join();
    if (!j.end || !*j.end) {
      run_in_lane(j.lane, [&] { review(j.run); });
    } else {
      if (j.error) std::rethrow_exception(j.error);
      // A raise in a lane counts as one on this thread would.
      if (j.raised) num::set_raised(true);
    }
    merge_lane(j.lane);
  }
}

}  // namespace qv::analyzer
