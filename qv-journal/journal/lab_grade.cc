// The lab grade of a gathered run, the benchmark lined up with its dates,
// and the journal's rule that turns a grade and the look-ahead standing into
// the stored verdict code.
#include <algorithm>
#include <map>

#include "qv-journal/journal/journal.h"
#include "qv-json/debug_quote.h"
#include "qv-replies/check_rows.h"

namespace qv::lab {

namespace {

using replies::check_name;
using replies::CheckId;

// Labels in one strict order: integer labels before time labels.
struct LabelLess {
  // Equal index() means both labels hold the same alternative, so the std::get calls on b cannot
  // throw. Time labels at one instant but with different tz stay distinct, so a benchmark in
  // another zone matches none of the run's dates.
  bool operator()(const Label& a, const Label& b) const {
    if (a.index() != b.index()) return a.index() < b.index();
    if (const auto* ia = std::get_if<std::int64_t>(&a)) return *ia < std::get<std::int64_t>(b);
    const auto& ta = std::get<TimeLabel>(a);
    const auto& tb = std::get<TimeLabel>(b);
    if (ta.ns != tb.ns) return ta.ns < tb.ns;
    return ta.tz < tb.tz;
  }
};

}  // namespace

// The caller must have checked that extras.benchmark is set, because it is dereferenced at once.
// Values come back in the run's order: with 3, 1, 2 on days 19002, 19000, 19001, a run over 19000
// to 19002 gets 1, 2, 3. Benchmark dates the run lacks are ignored.
std::variant<std::vector<double>, std::string> align_benchmark(std::span<const Label> labels,
                                                               const LabExtras& extras) {
  const Returns& bench = *extras.benchmark;
  const std::vector<Label> own = bench.labels();
  std::map<Label, double, LabelLess> by_label;
  // Stops at the shorter of labels and values. emplace does not overwrite, so its false flag is
  // what reveals a repeated date.
  for (std::size_t i = 0; i < own.size() && i < bench.values.size(); ++i)
    if (!by_label.emplace(own[i], bench.values[i]).second)
      return std::string("The benchmark has the same date twice, so it cannot be lined up with this run.");
  std::vector<double> out;
  out.reserve(labels.size());
  for (const Label& label : labels) {
    auto found = by_label.find(label);
    if (found == by_label.end())
      return std::string("The benchmark does not cover every date of this run, so it cannot be lined up with it.");
    out.push_back(found->second);
  }
  return out;
}

// Needs at least one series, and every series at least as long as the first, since t comes from
// rows.front() unchecked. Series {1, 2, 3} and {4, 5, 6} become {1, 4}, {2, 5}, {3, 6}.
metrics::Rows trial_matrix(const std::vector<std::vector<double>>& rows) {
  const std::size_t t = rows.front().size();
  metrics::Rows out(t, std::vector<double>(rows.size()));
  for (std::size_t n = 0; n < rows.size(); ++n)
    for (std::size_t i = 0; i < t; ++i) out[i][n] = rows[n][i];
  return out;
}

grade::Grade grade_of(const Gathered& gathered, const LabExtras& extras, std::uint64_t account_trials,
                      std::optional<double> row_pbo) {
  grade::GradeInputs in;
  in.returns = gathered.returns.values;
  // The deflated Sharpe's spread of trial Sharpes stays the strategy's own;
  // the whole search's PBO (row_pbo) decides the overfitting test.
  if (gathered.rows.size() >= 2) in.trial_returns = gathered.rows;
  in.own_trials = gathered.own_rows;
  in.other_trials = gathered.own_missing;
  // The reason a benchmark does not line up is dropped here; compute() aligns it again to report
  // that reason.
  if (extras.benchmark) {
    auto aligned = align_benchmark(gathered.labels, extras);
    if (auto* values = std::get_if<std::vector<double>>(&aligned)) in.benchmark = std::move(*values);
  }
  in.n_trials = gathered.trials;
  in.n_partitions = 16;
  in.trial_floor = account_trials;
  grade::Grade out = grade::grade_with(in, grade::GradeOptions{});
  // Only the label is redone; dsr_f and the other numbers stay as grade_with() returned them.
  if (row_pbo) out.grade = grade::label_for(out.dsr_f, *row_pbo);
  return out;
}

json::Object params_of(const pyjson::Object& params) {
  json::Value value = pyjson::to_value(pyjson::PyJson::object(params));
  return value.is_object() ? std::move(value.as_object()) : json::Object{};
}

// Only a base of 0 can be lowered, and only to 1; bases 1 and 2 pass through without a note. The
// two caps are independent: base 0 with standing 2 and a short search gives code 1 with both
// c1-sandbox and c1-search.
VerdictCode verdict_code(int base, std::uint8_t sandbox_standing, const DataHolds& holds, bool search_short) {
  VerdictCode out{base, {}};
  if (base != 0) return out;
  if (sandbox_standing >= 2) {
    out.code = 1;
    out.unmet.push_back("c1-sandbox");
  } else if (sandbox_standing == 1 || holds.dead_held > 0) {
    out.code = 1;
  }
  if (search_short) {
    out.code = 1;
    out.unmet.push_back("c1-search");
  }
  return out;
}

Search search_of(const Gathered& gathered, const LabExtras& extras) {
  // Only a trial matrix judges a search; one series judges none.
  const std::uint64_t judged = gathered.search.size() >= 2 ? gathered.search_judged : 0;
  // Taking the larger count keeps the subtraction below from wrapping. With 2 trials in the
  // journal and 5 in extras, counted is 5 and elsewhere is 3.
  const std::uint64_t counted = std::max(gathered.data_trials, extras.data_trials);
  return Search{judged, counted, counted - gathered.data_trials};
}

// The text names each place and each refusal once, in first-seen order, while the row's value
// counts records, repeats included.
report::Check tripwire_row(std::span<const chain::Tripwire> refusals) {
  std::vector<std::string> where, kinds;
  auto add = [](std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  };
  for (const auto& t : refusals) {
    add(where, t.seen == "run" ? "its recorded runs" : t.seen == "checks" ? "its look-ahead check runs"
                                                                          : "a confirmation's reruns");
    for (const auto& label : t.refused) add(kinds, label);
  }
  std::string in, named;
  for (std::size_t i = 0; i < where.size(); ++i) in += (i == 0 ? "" : " and ") + where[i];
  for (std::size_t i = 0; i < kinds.size(); ++i) named += (i == 0 ? "" : "; ") + kinds[i];
  return {std::string(check_name(CheckId::sandbox_tripwire)), report::Verdict::Fail,
          "The sandbox refused what this strategy tried in " + in + " (" + named +
              "). A strategy that reaches past the data it is given cannot be Robust: remove those calls and run it "
              "again.",
          static_cast<double>(refusals.size())};
}

// Must match the prefix look_ahead_row() writes, because lab_validate_side() uses it to force a
// not-robust verdict.
bool is_look_ahead_row(std::string_view name) { return name.starts_with("Look-ahead ("); }

report::Check look_ahead_row(const FailedCheck& failed) {
  // The label reads "Not robust · why" or "Not verified · why": the row says why.
  std::string_view why = failed.label;
  // The separator is the two UTF-8 bytes of the middle dot plus a space, hence the 3. A label
  // without it is quoted whole.
  if (auto dot = why.find("\xC2\xB7 "); dot != std::string_view::npos) why.remove_prefix(dot + 3);
  return {"Look-ahead (" + failed.check + ")", report::Verdict::Fail,
          "The " + failed.check + " check failed on this code and data: " + std::string(why) +
              ". A run that looks ahead cannot be Robust: fix what the check names and run it again.",
          std::nullopt};
}

std::vector<std::string> not_robust_failures(const grade::Grade& grade, const report::ValidationReport& report) {
  auto row = [&](std::string_view name) -> const report::Check* {
    auto found = std::find_if(report.checks.begin(), report.checks.end(), [&](const auto& c) { return c.name == name; });
    return found == report.checks.end() ? nullptr : &*found;
  };
  std::vector<std::string> out;
  // The negated comparison also catches NaN, which a plain "less than" would let through.
  if (!(grade.dsr_f >= 0.795)) {
    // A row that passes is never named failed: the grade's own Sharpe bar is.
    const report::Check* psr = row(check_name(CheckId::probabilistic_sharpe));
    // With k of 1, no deflated row and a probabilistic row at Warn, the probabilistic check is
    // named. If that row passes, or k is 3, the deflated Sharpe is named instead.
    const bool psr_shows_it =
        grade.k <= 1 && !row(check_name(CheckId::deflated_sharpe)) && psr && psr->verdict != report::Verdict::Pass;
    out.emplace_back(check_name(psr_shows_it ? CheckId::probabilistic_sharpe : CheckId::deflated_sharpe));
  }
  // The PBO the row shows decides, not the grade's out-of-sample loss share.
  if (const report::Check* pbo = row(check_name(CheckId::overfitting_pbo)); pbo && pbo->value && *pbo->value >= 0.5)
    out.emplace_back(check_name(CheckId::overfitting_pbo));
  return out;
}

}  // namespace qv::lab

namespace qv {

std::expected<grade::Grade, JournalError> Journal::lab_grade(const std::string& run_id,
                                                             const lab::LabExtras& extras) const {
  if (!chain::is_id(run_id)) return std::unexpected(JournalError::invalid("not a run id: " + json::debug_quote(run_id)));
  auto gathered = gather(run_id, extras.same_data);
  if (!gathered) return std::unexpected(gathered.error());
  std::optional<double> row_pbo;
  // Uses the same series and the same 16 partitions as compute(), so grading alone and a full
  // validation judge overfitting alike.
  if (gathered->search.size() >= 2)
    if (auto pbo = report::overfitting_row(lab::trial_matrix(gathered->search), 16)) row_pbo = pbo->pbo;
  grade::Grade out = lab::grade_of(*gathered, extras, account_trials, row_pbo);
  // A strategy the sandbox refused, or one a look-ahead check caught, is never graded Robust.
  if (!gathered->refusals.empty() || !gathered->look_aheads.empty()) out.grade = grade::Label::NotRobust;
  return out;
}

}  // namespace qv
