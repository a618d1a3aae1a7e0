#include "qv-journal/journal/stored_verdict.h"

#include <algorithm>
#include <cmath>

#include "qv-replies/check_rows.h"
#include "qv-validate/sharpe.h"

namespace qv {

namespace graded {

std::string_view grade_word(Grade grade) {
  switch (grade) {
    case Grade::Robust: return "robust";
    case Grade::NotProvenYet: return "not_proven_yet";
    case Grade::NotRobust: return "not_robust";
  }
  return "not_robust";
}

std::expected<std::optional<Graded>, std::string> parse_graded(const pyjson::PyJson* grade, const pyjson::PyJson* bar) {
  Graded out;
  if (bar != nullptr) {
    if (bar->kind() != pyjson::PyJson::Kind::Float) return std::unexpected("bar is not a float");
    const double b = bar->as_double();
    if (!std::isfinite(b) || b < 0) return std::unexpected("bar is not finite and non-negative");
    if (grade == nullptr) return std::unexpected("bar without a grade");
    out.bar = b;
  } else if (grade == nullptr) {
    return std::optional<Graded>();
  }
  if (grade->kind() != pyjson::PyJson::Kind::Str) return std::unexpected("grade is not a text");
  const std::string& word = grade->as_str();
  if (word == "robust") out.grade = Grade::Robust;
  else if (word == "not_proven_yet") out.grade = Grade::NotProvenYet;
  else if (word == "not_robust") out.grade = Grade::NotRobust;
  else return std::unexpected("unknown grade");
  return std::optional<Graded>(out);
}

void mark_failed(std::span<const std::string> report_checks, std::vector<std::string>& failed, std::uint64_t& extra,
                 std::string_view name) {
  if (std::find(failed.begin(), failed.end(), name) != failed.end()) return;
  if (std::find(report_checks.begin(), report_checks.end(), name) == report_checks.end()) ++extra;
  failed.emplace_back(name);
}

}  // namespace graded

namespace chain {

namespace {

// A luck bar that cannot be computed counts as 0.
double expected_max(std::uint64_t trials) {
  return sharpe::expected_max_sharpe(std::max<std::uint64_t>(trials, 1), 1.0, 0.0).value_or(0.0);
}

// 1234567 as 1,234,567.
std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string validated_for_note(std::uint64_t t, std::uint64_t n) {
  return "Validated for " + std::to_string(t) + " trial(s); " + std::to_string(n) +
         " are counted now: validate again with n_trials >= " + std::to_string(n) + ".";
}

constexpr const char* kSearchShortNote =
    "Robust needs the checks that judge the whole search (PBO, walk-forward, purged CV) to judge every trial counted "
    "on this data. They judged fewer: some ran in another project folder or on another copy of the data file, or "
    "here on other dates. Rerun those parameter sets in this project with the same code and data (a rerun counts no "
    "new trial), so that they judge all of it; this run can be at most Not proven yet.";

std::string unmet_phrase(const std::string& name, std::uint64_t t) {
  if (name == "c1-search") return "the checks of the whole search to judge every trial counted on this data";
  if (may_not_run(name)) return "the " + name + " check to run (it could not be judged on this run)";
  if (name == replies::check_name(replies::CheckId::returns_files))
    return "returns files that match the journal (one was changed outside Quorvel)";
  if (name == replies::check_name(replies::CheckId::deflated_sharpe))
    return "a Deflated Sharpe check measured from the stored trial returns (validate from the journal, which "
           "passes them, with n_trials >= " + std::to_string(t) + ")";
  if (name == replies::check_name(replies::CheckId::overfitting_pbo))
    return "an Overfitting (PBO) check that passes (it needs 2 or more parameter sets with stored returns)";
  return name;
}

std::string unmet_note(const std::vector<std::string>& unmet, std::uint64_t t) {
  std::string note = t < 2 ? "Robust needs " : "With " + std::to_string(t) + " trials counted, Robust needs ";
  std::size_t could_not_run = 0;
  for (std::size_t i = 0; i < unmet.size(); ++i) {
    if (i > 0) note += "; and ";
    note += unmet_phrase(unmet[i], t);
    if (may_not_run(unmet[i])) ++could_not_run;
  }
  note += ". ";
  if (could_not_run == 0) note += "Each unmet requirement counts as a failed check.";
  else if (could_not_run == unmet.size()) note += "A check that could not run is not counted as failed.";
  else note += "A check that could not run is not counted as failed; each other unmet requirement counts as a failed check.";
  return note;
}

}  // namespace

bool may_not_run(std::string_view check) {
  if (check == "c1-sandbox" || check == "c1-search") return true;
  const replies::CheckRow* row = replies::check_row(check);
  return row != nullptr && row->may_not_run;
}

RunVerdict StoredVerdict::view(std::uint64_t times_validated, std::uint64_t trials_now,
                               std::uint64_t account_tries) const {
  const std::uint64_t t = trials, n = trials_now, a = account_tries;
  RunVerdict out;
  out.run_id = run_id;
  out.fails = failed.size();
  out.checks = checks;
  out.failed = failed;
  out.warns = warned.size();
  out.warned = warned;
  out.times_validated = times_validated;

  auto set_label = [&](std::string_view label, bool validated, bool robust) {
    out.label = label;
    out.validated = validated;
    out.robust = robust;
  };

  if (graded) {
    const bool can_demote = graded->grade != graded::Grade::NotRobust;
    bool demoted = false, luck_raised = false;
    if (n > t && n > 1) {
      demoted = can_demote;
    } else {
      const double bar_used =
          graded->bar && std::isfinite(*graded->bar) && *graded->bar >= 0 ? *graded->bar : 0.85 * expected_max(t);
      luck_raised = bar_used < 0.75 * expected_max(a);
      demoted = luck_raised && can_demote;
    }
    if (demoted) set_label("Not validated", false, false);
    else if (graded->grade == graded::Grade::Robust) set_label("Robust", true, true);
    else if (graded->grade == graded::Grade::NotProvenYet) set_label("Not proven yet", true, false);
    else set_label("Not robust", true, false);

    if (demoted && luck_raised)
      out.note = "Your account has made many more tries since this check (" + with_commas(a) +
                 " now), so the luck bar is higher. Validate again.";
    else if (demoted)
      out.note = validated_for_note(t, n);
    else if (std::find(unmet.begin(), unmet.end(), "c1-sandbox") != unmet.end())
      out.note = "Robust needs the look-ahead checks to run in a sandbox. This computer has no sandbox for strategy "
                 "code, so this run can be at most Not proven yet.";
    else if (std::find(unmet.begin(), unmet.end(), "c1-search") != unmet.end())
      out.note = kSearchShortNote;
  } else {
    const bool stale = covered && n > 1 && t < n;
    if (!failed.empty()) set_label("Not robust", true, false);
    else if (unmet.empty() && covered && !stale) set_label("Robust", true, true);
    else set_label("Not validated", false, false);

    if (!unmet.empty())
      out.note = unmet_note(unmet, t);
    else if (!covered)
      out.note = "The report did not deflate for the " + std::to_string(t) + " trials counted: run it with n_trials >= " +
                 std::to_string(t) + " so it has a Deflated Sharpe check.";
    else if (stale)
      out.note = validated_for_note(t, n);
  }

  out.text = out.label == "Not robust" ? "Not robust \xC2\xB7 " + std::to_string(out.fails) + " of " +
                                             std::to_string(out.checks) + " checks fail"
                                       : out.label;
  return out;
}

pyjson::Object verdict_members(const StoredVerdict& v, double ts) {
  using pyjson::PyJson;
  const RunVerdict view = v.view(1, v.trials, 0);
  auto count = [](std::uint64_t n) { return PyJson::integer_text(std::to_string(n)); };
  pyjson::Object m;
  m.reserve(14);
  m.emplace_back("kind", PyJson::str("verdict"));
  m.emplace_back("run_id", PyJson::str(v.run_id));
  m.emplace_back("ts", PyJson::number(ts));
  m.emplace_back("robust", PyJson::boolean(view.robust));
  m.emplace_back("label", PyJson::str(view.label));
  m.emplace_back("fails", count(view.fails));
  m.emplace_back("checks", count(v.checks));
  m.emplace_back("failed", PyJson::str_list(v.failed));
  if (!v.warned.empty()) m.emplace_back("warned", PyJson::str_list(v.warned));
  m.emplace_back("covered", PyJson::boolean(v.covered));
  m.emplace_back("trials", count(v.trials));
  if (!v.unmet.empty()) m.emplace_back("unmet", PyJson::str_list(v.unmet));
  if (v.graded) {
    m.emplace_back("grade", PyJson::str(std::string(graded::grade_word(v.graded->grade))));
    if (v.graded->bar && std::isfinite(*v.graded->bar) && *v.graded->bar >= 0) {
      m.emplace_back("bar", PyJson::number(*v.graded->bar));
      m.emplace_back("fmt", PyJson::from(2));
    }
  }
  return m;
}

}  // namespace chain
}  // namespace qv
