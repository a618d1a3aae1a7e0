/*
 * Shapes engine replies into JSON objects with a fixed set of members. The small readers at the
 * top each fetch one member, test its type and fall back when it does not fit; idea_view and
 * run_view build one row from them, and the list views collect the rows. Free text from a reply is
 * joined into one labelled string and passed through text::untrusted_up_to, so it does not mix
 * with the checked members. card_data works the other way round and takes JSON back out of a
 * rendered page.
 */
#include "quorvel-mcp/resources/views.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-replies/check_rows.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/hints/next_texts.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/seal_view.h"
#include "quorvel-mcp/views/verdict_view.h"

namespace qv::mcp::resources {
namespace {

constexpr std::size_t kUntrustedLimit = 2048;

// The member when it is a count (a non-negative JSON integer), else null:
// the resources read the engine's replies leniently, never failing a read.
json::Value count_field(const json::Value& v, std::string_view member) {
  return tools::lenient::count_or_null(tools::lenient::member(v, member));
}

std::string lesson_link(std::string_view page) { return std::string(next::kLessonBase) + std::string(page); }

// The shared static null lets a missing member be returned by reference too. Otherwise the
// reference points into `v`, so it must not outlive that value.
const json::Value& member_or_null(const json::Value& v, std::string_view name) {
  static const json::Value null;
  const auto* m = v.find(name);
  return m ? *m : null;
}

json::Value number_or_null(const json::Value& v, std::string_view name) {
  const json::Value& m = member_or_null(v, name);
  return m.is_number() ? m : json::Value();
}

std::string text_or_empty(const json::Value& v, std::string_view name) {
  const json::Value& m = member_or_null(v, name);
  return m.is_string() ? m.as_string() : std::string();
}

// A string that norm_sha does not accept becomes null, just like a missing one, so unchecked text
// cannot stand in a hash member.
json::Value sha_or_null(const json::Value& v, std::string_view name) {
  const json::Value& m = member_or_null(v, name);
  if (!m.is_string()) return json::Value();
  auto sha = app::norm_sha(m.as_string());
  return sha ? json::Value(*sha) : json::Value();
}

// Metric names appear as keys outside `untrusted_text`, so they are held to 1 to 40 characters of
// a narrow set: "sharpe_2" passes, "Sharpe" and "max dd" do not.
bool metric_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'; });
}

// The first 40 numeric metrics by name.
json::Value metrics_of(const json::Value& metrics) {
  json::Object out;
  if (!metrics.is_object()) return out;
  // All fitting metrics are collected and sorted before the cap, so which ones stay depends on
  // their names and not on the order of the reply. A metric with a value that is no number is left
  // out, not set to null.
  std::vector<std::pair<std::string, json::Value>> kept;
  for (const auto& [name, value] : metrics.as_object()) {
    if (value.is_number() && metric_name(name)) kept.emplace_back(name, value);
  }
  // Stable, so that of two equal names the earlier one stays first and wins below: b=1, a=2, b=3
  // gives a=2, b=1.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The cap counts what was written, so a repeated name does not use up a place.
  for (std::size_t i = 0; i < kept.size() && out.size() < kMaxMetrics; ++i) {
    if (!out.contains(kept[i].first)) out.push_back(kept[i].first, kept[i].second);
  }
  return out;
}

json::Value idea_view(const json::Value& idea) {
  const json::Value& grade = member_or_null(idea, "grade");
  // A grade outside these three, or one that is not a string, becomes null, so the engine's text
  // is not passed on as a grade.
  const bool known_grade = grade.is_string() && (grade.as_string() == "Confirmed" || grade.as_string() == "Promising" ||
                                                 grade.as_string() == "Not supported");
  // An idea without a seal hands null to seal_view. The `level` of the result is dereferenced
  // below with no test, so seal_view has to give that member for null as well.
  const json::Value seal = tools::seal_view(member_or_null(idea, "seal"));
  // One limit covers title, reason and data_path together, so a long title leaves less room for
  // the others. A missing part keeps its label with nothing after it.
  return json::Object{
      {"discovery_end", tools::date_field(idea, "discovery_end")},
      {"grade", known_grade ? grade : json::Value()},
      {"idea_id", tools::id_field(idea, "idea_id")},
      {"repeat_of", tools::id_field(idea, "repeat_of")},
      {"seal", *seal.find("level")},
      {"shot", count_field(idea, "shot")},
      {"tail_bars", count_field(idea, "tail_bars")},
      {"ts", number_or_null(idea, "ts")},
      {"untrusted_text", text::untrusted_up_to("title: " + text_or_empty(idea, "title") + "; reason: " +
                                                   text_or_empty(idea, "reason") +
                                                   "; data_path: " + text_or_empty(idea, "data_path"),
                                               kUntrustedLimit)},
  };
}

json::Value run_view(const json::Value& run) {
  const json::Value& verdict = member_or_null(run, "verdict");
  const json::Value& imported = member_or_null(run, "imported");
  // Fetched with find, not member_or_null, to tell a missing member from a null one: missing
  // params add no text, while a null is written out as "null".
  const auto* params = run.find("params");
  // `imported` is true only for a JSON true; a string or a number counts as false. A verdict that
  // is not a string goes to verdict_text as no value, and that function picks the wording.
  return json::Object{
      {"code_sha256", sha_or_null(run, "code_hash")},
      {"data_fingerprint", sha_or_null(run, "data_fingerprint")},
      {"duplicate_of", tools::id_field(run, "duplicate_of")},
      {"imported", imported.is_bool() && imported.as_bool()},
      {"metrics", metrics_of(member_or_null(run, "metrics"))},
      {"run_id", tools::id_field(run, "run_id")},
      {"run_no", count_field(run, "run_no")},
      {"trial_no", count_field(run, "trial_no")},
      {"ts", number_or_null(run, "ts")},
      {"untrusted_text",
       text::untrusted_up_to("file: " + text_or_empty(run, "file") + "; by: " + text_or_empty(run, "by") +
                                 "; params: " + (params ? json::write(*params) : std::string()),
                             kUntrustedLimit)},
      {"verdict", tools::verdict_text(verdict.is_string() ? std::optional<std::string_view>(verdict.as_string())
                                                          : std::nullopt)},
  };
}

}  // namespace

json::Value lessons() {
  json::Object checks;
  for (const replies::CheckRow& row : replies::kCheckRows) {
    // A check without a lesson page gets no entry, so a reader of `checks` must expect names to be
    // absent.
    if (auto page = next::check_lesson(row.name)) checks.set(std::string(row.name), lesson_link(*page));
  }
  return json::Object{
      {"checks", std::move(checks)},
      {"data_findings", json::Value()},
      {"method", json::Object{
                     {"backtest", lesson_link("reference/backtest-overfitting")},
                     {"grid", lesson_link("reference/multiple-testing-in-strategy-research")},
                     {"validate", lesson_link("glossary/deflated-sharpe-ratio")},
                     {"walk_forward", lesson_link("glossary/walk-forward-analysis")},
                     {"purged_cv", lesson_link("glossary/purged-cross-validation")},
                     {"smallest_p", lesson_link("interview-questions/multiple-testing-smallest-p-value")},
                 }},
      {"sentinel", json::Object{{"QN001-QN023", lesson_link("glossary/look-ahead-bias")}}},
  };
}

json::Value ideas_view(const json::Value& reply) {
  json::Array ideas;
  if (const auto* list = reply.find("ideas"); list && list->is_array()) {
    // The loop stops at the page size even if the reply holds more rows than were asked for.
    for (std::size_t i = 0; i < list->as_array().size() && i < kPageSize; ++i) {
      ideas.push_back(idea_view(list->as_array()[i]));
    }
  }
  return json::Object{{"ideas", std::move(ideas)}, {"total", count_field(reply, "total")}};
}

json::Value journal_view(const json::Value& reply, std::uint32_t page) {
  const json::Value total = count_field(reply, "total");
  // A count may be held as a signed or an unsigned integer, and each kind has its own accessor.
  // count_field lets no negative number through, so the cast keeps the value. A missing total
  // becomes 0 here, while ideas_view passes the null on.
  const std::uint64_t count = total.is_null()                                   ? 0
                              : total.kind() == json::Value::Kind::uint64 ? total.as_uint64()
                                                                                : static_cast<std::uint64_t>(total.as_int64());
  json::Array runs;
  if (const auto* list = reply.find("runs"); list && list->is_array()) {
    for (const auto& run : list->as_array()) runs.push_back(run_view(run));
  }
  // Pages round up: 400 runs make 2 pages, 401 make 3 and 0 make none. `page` repeats the number
  // asked for, even when it lies past the last page.
  return json::Object{{"page", page},
                      {"pages", count / kPageSize + (count % kPageSize != 0 ? 1 : 0)},
                      {"runs", std::move(runs)},
                      {"total", count}};
}

// Serves a run whose report is not kept in this session: the reply gives the verdict, and the note
// tells the reader how to get the checks.
json::Value run_report_view(std::string_view run_id, const json::Value& reply) {
  return json::Object{
      {"checks", json::Value()},
      {"note", "The checks of this run are not in this session. lab_validate gives them (and adds one validation "
               "record)."},
      {"run_id", run_id},
      {"verdict", tools::verdict_view(reply)},
  };
}

std::optional<json::Value> card_data(std::string_view page) {
  constexpr std::string_view start = "const DATA = ";
  const std::size_t at = page.find(start);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + start.size();
  // The first semicolon followed by a real newline ends the data. Valid JSON cannot hold that
  // pair, since a newline inside a string is written as an escape, so a ";" within a text does not
  // cut the data short.
  const std::size_t end = page.find(";\n", from);
  if (end == std::string_view::npos) return std::nullopt;
  // The part between the marks, without the semicolon: `const DATA = {"a":1};` gives `{"a":1}`.
  // Text that does not parse gives nothing, like a missing mark.
  auto data = json::read(page.substr(from, end - from));
  if (!data) return std::nullopt;
  return std::move(*data);
}

}  // namespace qv::mcp::resources
