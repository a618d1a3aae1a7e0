// Reads of dicts of functions, d[key] or d.get(key), judged against the
// records kept for the dict: future, not future, or undecided when the
// expression is no such read or the dict has no record.
#pragma once

#include <optional>
#include <string_view>

#include "qv-sentinel/analyzer/key_record.h"
#include "qv-sentinel/pyast.h"

namespace qv {
struct Facts;
}

namespace qv::analyzer {

enum class RegistryVerdict { Future, NotFuture, Undecided };

struct RegistryRead {
  std::string_view dict;
  const pyast::Node* key;  // null when the read names no key
};

// d[key] with d a Name, or d.get(key) (the first positional argument, else
// the keyword key).
std::optional<RegistryRead> registry_read(const pyast::Node& node);

// An opaque record, a missing key, a key that is no constant text, a future
// key and a key the record does not know are all future.
RegistryVerdict judge_read(const Facts& facts, const RegistryRead& read, const KeyRecord& record);

// Single mode: only the first table; double mode: a dict missing from the
// first is looked up in the second.
template <class First, class Second = First>
RegistryVerdict registry_read_verdict(const Facts& facts, const pyast::Node& node, const First& first,
                                      const Second* second = nullptr) {
  std::optional<RegistryRead> read = registry_read(node);
  if (!read) return RegistryVerdict::Undecided;
  if (auto it = first.find(read->dict); it != first.end()) return judge_read(facts, *read, it->second);
  if (second) {
    if (auto it = second->find(read->dict); it != second->end()) return judge_read(facts, *read, it->second);
  }
  return RegistryVerdict::Undecided;
}

}  // namespace qv::analyzer
