/*
 * Turns a journal entry into an ordered list of JSON members and back again. Writing fixes the
 * order, while reading finds each member by name and so accepts them in any order. Reading gives
 * up on the whole entry at the first member that does not fit, so a caller never sees a
 * half-filled one. It owns the items it is given and moves the larger values out of them.
 */
#include "qv-journal/journal/journal_entry.h"

#include <algorithm>
#include <string_view>

#include "qv-journal/journal/journal_keys.h"

namespace qv {

namespace {

using pyjson::PyJson;

// These must stay the names to_items writes: a member added there but not here would make
// from_items refuse the entry.
constexpr std::string_view kEntryKeys[] = {"run_id", "ts", "file", "code_hash", "structure_hash",
                                           "params", "data_fingerprint", "periods_per_year", "n_obs", "metrics"};

// When a key repeats, the first one wins. The pointer leads into items and holds only while that
// list is unchanged.
const PyJson* member(const pyjson::Object& items, std::string_view key) {
  for (const auto& [k, v] : items)
    if (k == key) return &v;
  return nullptr;
}

PyJson* member(pyjson::Object& items, std::string_view key) {
  for (auto& [k, v] : items)
    if (k == key) return &v;
  return nullptr;
}

// Moves the text out: the items are the entry's own and read once.
bool text_of(pyjson::Object& items, std::string_view key, std::string& out) {
  PyJson* v = member(items, key);
  if (v == nullptr || v->kind() != PyJson::Kind::Str) return false;
  out = std::move(v->as_str());
  return true;
}

// On failure out keeps its old value.
bool number_of(const pyjson::Object& items, std::string_view key, double& out) {
  const PyJson* v = member(items, key);
  if (v == nullptr) return false;
  auto d = pyjson::number_of(*v);
  if (!d) return false;
  out = *d;
  return true;
}

}  // namespace

pyjson::Object JournalEntry::to_items() const {
  pyjson::Object metric_members;
  metric_members.reserve(metrics.size());
  for (const auto& [name, value] : metrics) metric_members.emplace_back(name, PyJson::number(value));
  pyjson::Object items;
  items.reserve(10);
  items.emplace_back("run_id", PyJson::str(run_id));
  items.emplace_back("ts", PyJson::number(ts));
  items.emplace_back("file", PyJson::str(file));
  items.emplace_back("code_hash", PyJson::str(code_hash));
  items.emplace_back("structure_hash", PyJson::str(structure_hash));
  items.emplace_back("params", PyJson::object(params));
  // A missing fingerprint is written as null rather than left out, because from_items refuses an
  // entry without the key.
  items.emplace_back("data_fingerprint", data_fingerprint ? PyJson::str(*data_fingerprint) : PyJson::null());
  items.emplace_back("periods_per_year", PyJson::number(periods_per_year));
  // Written as decimal text, the count keeps all 64 bits; a double would round counts above 2^53,
  // such as 9007199254740993.
  items.emplace_back("n_obs", PyJson::integer_text(std::to_string(n_obs)));
  items.emplace_back("metrics", PyJson::object(std::move(metric_members)));
  return items;
}

std::optional<JournalEntry> JournalEntry::from_items(pyjson::Object items) {
  // Unknown names are refused before anything is moved out.
  for (const auto& [key, value] : items)
    if (std::find(std::begin(kEntryKeys), std::end(kEntryKeys), key) == std::end(kEntryKeys)) return std::nullopt;
  JournalEntry e;
  if (!text_of(items, "run_id", e.run_id) || !text_of(items, "file", e.file) ||
      !text_of(items, "code_hash", e.code_hash) || !text_of(items, "structure_hash", e.structure_hash) ||
      !number_of(items, "ts", e.ts) || !number_of(items, "periods_per_year", e.periods_per_year))
    return std::nullopt;

  auto params = std::find_if(items.begin(), items.end(), [](const auto& m) { return m.first == "params"; });
  if (params == items.end() || params->second.kind() != PyJson::Kind::Object) return std::nullopt;
  e.params = std::move(params->second.as_object());

  PyJson* fingerprint = member(items, "data_fingerprint");
  if (fingerprint == nullptr) return std::nullopt;
  if (fingerprint->kind() == PyJson::Kind::Str) e.data_fingerprint = std::move(fingerprint->as_str());
  else if (!fingerprint->is_null()) return std::nullopt;

  const PyJson* n_obs = member(items, "n_obs");
  // The sign is tested on the text, so -0 is refused too; a count that as_u64 cannot give ends the
  // read below.
  if (n_obs == nullptr || n_obs->kind() != PyJson::Kind::Int || n_obs->int_text().starts_with('-')) return std::nullopt;
  auto n = chain::as_u64(*n_obs);
  if (!n) return std::nullopt;
  e.n_obs = *n;

  // Without this member the entry has no metrics, and to_items then writes an empty object. A null
  // here is refused, and so is the entire entry if one metric is not a number.
  if (const PyJson* metrics = member(items, "metrics")) {
    if (metrics->kind() != PyJson::Kind::Object) return std::nullopt;
    e.metrics.reserve(metrics->as_object().size());
    for (const auto& [name, value] : metrics->as_object()) {
      auto d = pyjson::number_of(value);
      if (!d) return std::nullopt;
      e.metrics.emplace_back(name, *d);
    }
  }
  return e;
}

}  // namespace qv
