// A fact settled by passes over every plain name: each pass computes a
// name's fact from the previous pass's facts, until a pass changes nothing
// or n + 1 passes have run. A name's fact reads only the facts of the
// names its bindings mention, so a pass recomputes just the names whose
// bindings mention a name the previous pass changed: the results pass by
// pass are those of recomputing every name, without quadratic time on long
// chains of names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/parts.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// The names every binding of which binds a value, in bindings order, and
// for each name the plain names whose bindings mention it.
struct PlainNames {
  struct Entry {
    std::string_view name;
    const std::vector<const pyast::Node*>* values;
  };
  std::vector<Entry> entries;
  TextMap<std::vector<std::size_t>> mentioned_by;

  explicit PlainNames(const Bindings& bindings);
};

// The fact of a name in a map field, or membership in a set field.
template <class T>
std::optional<T> fact_of(const TextMap<T>& m, std::string_view name) {
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}
inline std::optional<bool> fact_of(const TextSet& s, std::string_view name) {
  if (s.contains(name)) return true;
  return std::nullopt;
}
template <class T>
void set_fact(TextMap<T>& m, std::string_view name, std::optional<T> v) {
  if (v) {
    m.insert_or_assign(std::string(name), std::move(*v));
  } else if (auto it = m.find(name); it != m.end()) {
    m.erase(it);
  }
}
inline void set_fact(TextSet& s, std::string_view name, std::optional<bool> v) {
  if (v) {
    s.insert(std::string(name));
  } else if (auto it = s.find(name); it != s.end()) {
    s.erase(it);
  }
}

// Fewer due facts than this are computed on the calling thread alone.
inline constexpr std::size_t kBesideSettled = 4096;
inline constexpr std::size_t kSettleParts = 4;

// Settles `field` (empty on entry); compute(entry) gives a name's fact from
// the current contents of `field`. Returns the number of passes run.
template <class Field, class Compute>
std::size_t settle(const PlainNames& plain, Field& field, Compute compute) {
  using Fact = decltype(compute(plain.entries[0]));
  const std::size_t n = plain.entries.size();
  std::vector<std::size_t> due(n);
  for (std::size_t i = 0; i < n; ++i) due[i] = i;
  std::vector<char> queued(n, 0);
  std::vector<std::pair<std::size_t, Fact>> fresh;
  std::size_t passes = 0;
  while (!due.empty() && passes < n + 1) {
    ++passes;
    // A pass computes every due fact from the field as the last pass left
    // it, so a long pass is computed in parts beside each other.
    fresh.clear();
    fresh.resize(due.size());
    const std::size_t parts = due.size() >= kBesideSettled ? kSettleParts : 1;
    run_parts(parts, parts > 1, [&](std::size_t part) {
      for (std::size_t k = due.size() * part / parts; k < due.size() * (part + 1) / parts; ++k)
        fresh[k] = {due[k], compute(plain.entries[due[k]])};
    });
    due.clear();
    for (auto& [i, fact] : fresh) {
      std::string_view name = plain.entries[i].name;
      if (fact_of(field, name) == fact) continue;
      set_fact(field, name, std::move(fact));
      auto it = plain.mentioned_by.find(name);
      if (it == plain.mentioned_by.end()) continue;
      for (std::size_t d : it->second)
        if (!queued[d]) {
          queued[d] = 1;
          due.push_back(d);
        }
    }
    for (std::size_t d : due) queued[d] = 0;
  }
  return passes;
}

}  // namespace qv::facts
