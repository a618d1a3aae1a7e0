/*
 * Sorts the bytes of one journal line into a kind of Line by reading the JSON once and then
 * asking, in this order, for prev, seq, fmt and kind. A line without prev is read as a whole
 * JournalEntry; a chained one ends as a verdict, a tripwire or look-ahead record, a run, or a
 * newer line. Broken rules come back as values, MalformedLine or UnreadableLine. The run path
 * empties the parsed object as it goes, which makes the order of its last steps matter.
 */
#include "qv-journal/journal/journal_line.h"

#include <algorithm>

#include "qv-journal/journal/journal_keys.h"
#include "qv-json/pyjson_reader.h"

namespace qv::chain {

namespace {

using pyjson::PyJson;

// These members have to go before JournalEntry::from_items sees a run line, since it refuses a key
// it does not know. A new chain member left out here would turn its lines into MalformedLine.
constexpr std::string_view kChainKeys[] = {"by", "seq", "ret", "fmt", "prev", "trial", "trials_shown"};
constexpr std::string_view kVerdictKeys[] = {"ts",     "seq",    "fmt",    "bar",    "kind",   "prev",
                                             "label",  "fails",  "unmet",  "grade",  "run_id", "robust",
                                             "checks", "failed", "warned", "trials", "covered"};

template <std::size_t N>
bool one_of(std::string_view key, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), key) != std::end(set);
}

// Tells a bad list from an empty one: null, a non-array or one item that is no string gives
// nullopt, while [] gives an empty vector.
std::optional<std::vector<std::string>> texts(const PyJson* v) {
  if (v == nullptr || v->kind() != PyJson::Kind::Array) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->as_array().size());
  for (const auto& item : v->as_array()) {
    if (item.kind() != PyJson::Kind::Str) return std::nullopt;
    out.push_back(item.as_str());
  }
  return out;
}

// The text of a chain member, moved out of a line that drops its chain
// members afterwards.
std::string take_text(const PyJson* v) { return std::move(const_cast<PyJson*>(v)->as_str()); }

Line verdict_line(const PyJson& line, std::uint64_t seq, std::string prev) {
  for (const auto& [key, value] : line.as_object())
    if (!one_of(key, kVerdictKeys)) return MalformedLine{};
  // Not checked for null, because parse_line comes here after it has found a kind member.
  const PyJson* kind = line.find("kind");
  if (kind->kind() != PyJson::Kind::Str || kind->as_str() != "verdict") return MalformedLine{};

  StoredVerdict v;
  auto failed = texts(line.find("failed"));
  const PyJson* covered = line.find("covered");
  const PyJson* checks = line.find("checks");
  if (!failed || covered == nullptr || covered->kind() != PyJson::Kind::Bool || checks == nullptr) return MalformedLine{};
  auto check_count = as_u64(*checks);
  if (!check_count) return MalformedLine{};
  if (const PyJson* unmet = line.find("unmet")) {
    auto names = texts(unmet);
    if (!names) return MalformedLine{};
    v.unmet = std::move(*names);
  }
  // An unmet name has to be among the failed too, unless may_not_run accepts it. With "Returns
  // files" as the one failure, an unmet "Walk-forward" passes and an unmet "Deflated Sharpe" does
  // not.
  for (const auto& name : v.unmet)
    if (std::find(failed->begin(), failed->end(), name) == failed->end() && !may_not_run(name)) return MalformedLine{};
  // Lines before warnings were kept apart list them among the failed.
  if (const PyJson* warned = line.find("warned")) {
    auto names = texts(warned);
    if (!names || names->empty()) return MalformedLine{};
    for (const auto& name : *names)
      if (std::find(failed->begin(), failed->end(), name) != failed->end()) return MalformedLine{};
    v.warned = std::move(*names);
  }

  const PyJson* run_id = line.find("run_id");
  const PyJson* trials = line.find("trials");
  if (run_id == nullptr || run_id->kind() != PyJson::Kind::Str || trials == nullptr) return MalformedLine{};
  auto trial_count = as_u64(*trials);
  if (!trial_count) return MalformedLine{};
  // Either pointer may be null here. Success can still hold no grade, as for a line with neither
  // member, so v.graded is tested again further down.
  auto graded = graded::parse_graded(line.find("grade"), line.find("bar"));
  if (!graded) return MalformedLine{};

  v.graded = *graded;
  v.run_id = run_id->as_str();
  v.failed = std::move(*failed);
  v.checks = *check_count;
  v.trials = *trial_count;
  v.covered = covered->as_bool();

  // The line's copies of the view must be what its own content gives.
  const RunVerdict view = v.view(1, v.trials, 0);
  const PyJson* fails = line.find("fails");
  const PyJson* label = line.find("label");
  const PyJson* robust = line.find("robust");
  // The kind check refuses 1.0, and the empty as_u64 result of a negative number equals no count.
  if (fails == nullptr || fails->kind() != PyJson::Kind::Int || as_u64(*fails) != view.fails) return MalformedLine{};
  if (label == nullptr || label->kind() != PyJson::Kind::Str || label->as_str() != view.label) return MalformedLine{};
  if (robust == nullptr || robust->kind() != PyJson::Kind::Bool || robust->as_bool() != view.robust) return MalformedLine{};
  // Failures and warnings together cannot outnumber the checks: with 7 checks, 1 failure and 7
  // warnings make 8 and are refused.
  if (v.checks < 1 || view.fails + view.warns > v.checks) return MalformedLine{};
  if (view.fails == 0 && v.graded && v.graded->grade == graded::Grade::NotRobust) return MalformedLine{};
  return VerdictLine{std::move(v), seq, std::move(prev)};
}

}  // namespace

// A NewerLine also carries a seq and prev, yet gives 0 and nullptr through these two functions;
// its own fields have to be read instead.
std::uint64_t chained_seq(const Line& line) {
  if (const auto* run = std::get_if<RunLine>(&line)) return run->seq;
  if (const auto* verdict = std::get_if<VerdictLine>(&line)) return verdict->seq;
  if (const auto* tripwire = std::get_if<TripwireLine>(&line)) return tripwire->seq;
  if (const auto* look = std::get_if<LookAheadLine>(&line)) return look->seq;
  return 0;
}

// The pointer reaches into the line, so it is good until that Line is destroyed or assigned.
const std::string* chained_prev(const Line& line) {
  if (const auto* run = std::get_if<RunLine>(&line)) return &run->prev;
  if (const auto* verdict = std::get_if<VerdictLine>(&line)) return &verdict->prev;
  if (const auto* tripwire = std::get_if<TripwireLine>(&line)) return &tripwire->prev;
  if (const auto* look = std::get_if<LookAheadLine>(&line)) return &look->prev;
  return nullptr;
}

pyjson::Object payload(const pyjson::Object& line) {
  pyjson::Object out;
  out.reserve(line.size());
  for (const auto& member : line)
    if (!one_of(member.first, kChainKeys)) out.push_back(member);
  return out;
}

namespace {

// The payload, made in place of a line that is not needed afterwards.
pyjson::Object take_payload(pyjson::Object& line) {
  // Erasing keeps the order of the rest but invalidates pointers that find gave into this object.
  std::erase_if(line, [](const pyjson::Member& member) { return one_of(member.first, kChainKeys); });
  return std::move(line);
}

}  // namespace

Line parse_line(std::string_view bytes) {
  auto read = pyjson::loads(bytes);
  if (!read || read->kind() != PyJson::Kind::Object) return UnreadableLine{};
  const PyJson& line = *read;

  const PyJson* prev = line.find("prev");
  if (prev == nullptr) {
    // from_items gets the object with nothing stripped, so a line that has seq or trial but no
    // prev fails there and is unreadable, not legacy.
    auto entry = JournalEntry::from_items(std::move(read->as_object()));
    if (!entry) return UnreadableLine{};
    return LegacyLine{std::move(*entry)};
  }

  const PyJson* seq_value = line.find("seq");
  if (seq_value == nullptr) return MalformedLine{};
  auto seq = as_u64(*seq_value);
  if (!seq || prev->kind() != PyJson::Kind::Str) return MalformedLine{};
  if (const PyJson* fmt = line.find("fmt")) {
    if (fmt->kind() != PyJson::Kind::Int || fmt->int_text().starts_with('+')) return MalformedLine{};
    auto version = as_u64(*fmt);
    if (!version) return MalformedLine{};
    // Judged before the rest of the line, so a format 4 line without a trial is newer, not
    // malformed.
    if (*version > kFormat) return NewerLine{*seq, prev->as_str()};
    if (*version == kFormat) {
      // Format 3 holds the tripwire and look-ahead records and the runs that
      // keep what they were shown; a verdict of format 3 is none this build
      // writes.
      const PyJson* kind = line.find("kind");
      const bool named = kind != nullptr && kind->kind() == PyJson::Kind::Str;
      if (named && kind->as_str() == "tripwire") {
        auto tripwire = tripwire_of(line);
        if (!tripwire) return MalformedLine{};
        return TripwireLine{std::move(*tripwire), *seq, prev->as_str()};
      }
      if (named && kind->as_str() == "look_ahead") {
        auto failure = look_ahead_of(line);
        if (!failure) return MalformedLine{};
        return LookAheadLine{std::move(*failure), *seq, prev->as_str()};
      }
      if (kind != nullptr) return NewerLine{*seq, prev->as_str()};
    }
  }

  // A tripwire or look-ahead kind below format 3 also lands here and is refused, as it is no
  // verdict.
  if (line.find("kind") != nullptr) return verdict_line(line, *seq, prev->as_str());

  const PyJson* trial = line.find("trial");
  if (trial == nullptr || trial->kind() != PyJson::Kind::Str) return MalformedLine{};
  RunLine run;
  const PyJson* by = line.find("by");
  const PyJson* ret = line.find("ret");
  if ((by != nullptr && by->kind() != PyJson::Kind::Str) || (ret != nullptr && ret->kind() != PyJson::Kind::Str))
    return MalformedLine{};
  if (const PyJson* shown = line.find("trials_shown")) {
    run.shown = as_u64(*shown);
    if (!run.shown || shown->int_text().starts_with('+')) return MalformedLine{};
  }
  // All four texts are moved out before take_payload, which erases the members that by, ret, prev
  // and trial point to. The type checks come first, as take_text reads its member as a string
  // without looking.
  if (by != nullptr) run.by = take_text(by);
  if (ret != nullptr) run.ret = take_text(ret);
  run.seq = *seq;
  run.prev = take_text(prev);
  run.trial = take_text(trial);
  auto entry = JournalEntry::from_items(take_payload(read->as_object()));
  if (!entry) return MalformedLine{};
  run.entry = std::move(*entry);
  return run;
}

}  // namespace qv::chain
