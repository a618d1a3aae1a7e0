/*
 * Gathers module-wide knowledge in the constructor, then turns it into findings in run(). A side
 * thread started during construction looks for the module-wide sites and the entry functions, and
 * run() joins it before using its results. Findings pass through emit(), which writes to the
 * calling thread's lane, so reviews on several threads need no lock. merge_lane() later takes each
 * lane into the main one and drops repeats. Sorting comes last, because findings do not arise in
 * source order.
 */
#include "qv-sentinel/analysis/analyzer.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <tuple>

#include "qv-sentinel/analysis/bindings.h"
#include "qv-sentinel/analysis/future_funcs.h"
#include "qv-sentinel/analysis/instance_factories.h"
#include "qv-sentinel/analysis/passthrough.h"
#include "qv-sentinel/analyzer/rule_codes.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/module_facts.h"
#include "qv-sentinel/facts/words.h"
#include "qv-sentinel/num.h"
#include "qv-sentinel/parts.h"

namespace qv::analyzer {

namespace {

using pyast::K;

// A seed() or default_rng() without arguments takes fresh entropy and fixes nothing, so only calls
// with an argument count as seeding. A keyword such as seed=1 is enough.
bool passes_arguments(const pyast::Node& call) {
  return !facts::args(call).empty() || !facts::keywords(call).empty();
}

// One such call anywhere in the module is enough, and run() then skips the QN012 check altogether.
bool seeds_randomness(const facts::WalkOrder& nodes) {
  for (const pyast::Node* n : nodes) {
    if (n->kind != K::Call) continue;
    auto name = facts::call_name(*n);
    if (name && (*name == "default_rng" || *name == "seed") && passes_arguments(*n)) return true;
  }
  return false;
}

bool splits_data(const facts::WalkOrder& nodes) {
  for (const pyast::Node* n : nodes) {
    if (n->kind == K::Call) {
      auto name = facts::call_name(*n);
      if (name && (*name == "TimeSeriesSplit" || *name == "train_test_split")) return true;
    } else if (auto id = n->name_id()) {
      constexpr std::array<std::string_view, 1> kTrain = {"train"};
      if (facts::toks_hit(*id, kTrain)) return true;
    }
  }
  return false;
}

// A draw from numpy's or the standard library's random module, called by
// the module's usual name.
bool random_draw(const pyast::Node& call) {
  // np.random.normal() counts through its root and the "random" attribute, and random.random()
  // through its root and single attribute. A draw on a generator object, such as rng.normal(), has
  // another root and does not.
  auto root = facts::root_name(call);
  if (!root) return false;
  std::vector<std::string_view> attrs = facts::chain_attrs(call);
  bool candidate = ((*root == "np" || *root == "numpy") && std::find(attrs.begin(), attrs.end(), "random") != attrs.end()) ||
                   (*root == "random" && attrs.size() == 1);
  return candidate && (attrs.empty() || attrs.back() != "seed");
}

// The names of the module's classes, as the class model defines them.
facts::TextSet class_names(const facts::WalkOrder& nodes) {
  facts::TextSet out;
  for (const pyast::Node* n : nodes)
    if (n->kind == K::ClassDef) out.insert(std::string(facts::text_field(*n, "name").value_or("")));
  return out;
}

std::uint32_t line_of(const pyast::Node& n) { return n.pos ? n.pos->lineno : 0; }
std::uint32_t col_of(const pyast::Node& n) { return n.pos ? n.pos->col_offset : 0; }

}  // namespace

// facts_ is declared ahead of the two flags and so is built first; both read its node order.
Analyzer::Analyzer(const pyast::Node& module, const sys::CancelToken* cancel)
    : module_(module),
      cancel_(cancel),
      facts_(Facts::build(module)),
      seeded_(seeds_randomness(facts_.order)),
      split_seen_(splits_data(facts_.order)) {
  try {
    global_search_ = std::jthread([this] {
      GlobalSites sites = global_sites();
      // The flag is read on the thread that did the search and travels with the result, so that
      // run() can set it again on its own thread.
      sites.raised = num::raised();
      sites.entries = entry_functions();
      global_sites_ = std::move(sites);
    });
  } catch (const std::system_error&) {
    // No thread to be had: run() searches itself.
  }
  // The instance factories need only the class names: in a large module
  // they are found beside the future-returning functions.
  FutureFuncs found;
  // The two parts may run at the same time, so they write to different places: part 0 only to
  // found, part 1 only to classes_ and class_factories_. Within part 1 the class names must come
  // first, as the factory search reads them.
  run_parts(2, facts_.order.size() >= facts::kBesideNodes, [&](std::size_t part) {
    if (part == 0) {
      found = collect_future_funcs(facts_, cancel);
      return;
    }
    classes_ = class_names(facts_.order);
    class_factories_ = collect_instance_factories(facts_, classes_, cancel);
  });
  future_funcs_ = std::move(found.future_funcs);
  oo_ = std::move(found.oo);
  passthrough_ = pass_infos(found.passthrough);
  dict_recs_ = std::move(found.registries);
  func_lists_ = std::move(found.func_lists);
}

ModuleTables Analyzer::tables() const {
  return ModuleTables{facts_, future_funcs_, oo_, classes_, class_factories_, dict_recs_, func_lists_, passthrough_};
}

namespace {

// Set while a thread runs a review lane's job.
thread_local Analyzer::Lane* current_lane = nullptr;

std::string emitted_key(std::string_view rule, std::uint32_t line) {
  return std::string(rule) + " " + std::to_string(line);
}

}  // namespace

// A thread with no lane set falls back to the main lane, which has no lock. Work on a helper
// thread that may emit therefore has to go through run_in_lane().
Analyzer::Lane& Analyzer::lane() { return current_lane ? *current_lane : main_lane_; }

const Analyzer::Lane& Analyzer::lane() const { return current_lane ? *current_lane : main_lane_; }

// The previous lane is put back on both ways out, so nested calls work and a thread is not left
// pointing at a lane that may be gone.
void Analyzer::run_in_lane(Lane& lane, const std::function<void()>& job) {
  Lane* outer = current_lane;
  current_lane = &lane;
  try {
    job();
  } catch (...) {
    current_lane = outer;
    throw;
  }
  current_lane = outer;
}

void Analyzer::merge_lane(Lane& lane) {
  for (Finding& f : lane.findings) {
    if (!main_lane_.emitted.insert(emitted_key(f.rule, f.line)).second) continue;
    if (f.rule == "QN014") qn014_line_ = f.line;
    main_lane_.findings.push_back(std::move(f));
  }
  lane.findings.clear();
}

void Analyzer::emit(std::string_view rule, const pyast::Node& node, std::string message,
                    std::optional<std::string_view> severity) {
  std::uint32_t line = line_of(node);
  Lane& into = lane();
  // The column is not part of the key: a second hit of the same rule on one line is dropped even
  // when it has another message or severity.
  if (!into.emitted.insert(emitted_key(rule, line)).second) return;
  Finding f;
  f.rule = std::string(rule);
  f.severity = severity ? *severity : analyzer::severity(rule);
  f.message = std::move(message);
  f.line = line;
  f.col = col_of(node);
  if (node.pos) {
    f.end_line = node.pos->end_lineno;
    f.end_col = node.pos->end_col_offset;
  }
  f.ref = rule_ref(rule);
  // A review lane's QN014 counts when it is taken in.
  if (rule == "QN014" && &into == &main_lane_) qn014_line_ = line;
  into.findings.push_back(std::move(f));
}

void Analyzer::emit_qn017(const pyast::Node& node) {
  emit("QN017", node,
       "These are overlapping rolling-horizon returns \u2014 annualizing their Sharpe with sqrt(k) ignores the "
       "autocorrelation the overlap induces and inflates the ratio; use non-overlapping returns or Lo's correction.");
}

void Analyzer::check_unseeded_randomness() {
  const pyast::Node* first = nullptr;
  for (const pyast::Node* n : facts_.order) {
    if (n->kind != K::Call || !random_draw(*n)) continue;
    // The earliest call by line, then column, is picked whatever order the walk gives: (3, 8)
    // comes before (5, 0). The module gets at most one QN012.
    if (!first || std::make_pair(line_of(*n), col_of(*n)) < std::make_pair(line_of(*first), col_of(*first))) first = n;
  }
  if (first)
    emit("QN012", *first,
         "Randomness is unseeded, so this run can never be reproduced \u2014 call np.random.seed(...) or "
         "default_rng(seed) once at the top.");
}

void Analyzer::run() {
  if (!seeded_) check_unseeded_randomness();
  // global_sites_ is written by the other thread, so it must not be read before this join.
  if (global_search_.joinable()) global_search_.join();
  // A raise on the search's thread counts as one on this thread would.
  if (global_sites_ && global_sites_->raised) num::set_raised(true);
  // Without a result from the side thread the search is made here, and entry_funcs_ is then left
  // unset by the next line.
  check_globals(global_sites_ ? *global_sites_ : global_sites());
  // The entry functions have to be in place before analyze_scope(), which reviews their returns.
  if (global_sites_ && global_sites_->entries) entry_funcs_ = std::move(global_sites_->entries);
  Taint taint;
  analyze_scope(module_.list("body"), taint, true);
  if (qn014_line_) {
    // Done after all scopes are reviewed, since either finding may come first.
    std::erase_if(main_lane_.findings, [&](const Finding& f) { return f.rule == "QN004" && f.line == *qn014_line_; });
  }
  std::stable_sort(main_lane_.findings.begin(), main_lane_.findings.end(), [](const Finding& a, const Finding& b) {
    // Rule codes compare as text, so at the same place QN004 comes before QN014.
    return std::tie(a.line, a.col, a.rule) < std::tie(b.line, b.col, b.rule);
  });
}

}  // namespace qv::analyzer
