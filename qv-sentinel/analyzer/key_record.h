// The keys a dict of functions is known to hold, which its reads are
// judged by: the module's dict records and a scope's registries share it.
#pragma once

#include <optional>
#include <string>

#include "qv-sentinel/facts/record.h"

namespace qv::analyzer {

// An item's key as text: a keyword's name, or a key expression that
// resolves to a constant text; none otherwise.
inline std::optional<std::string> key_text(const Facts& facts, const facts::Key& key) {
  if (auto* text = std::get_if<std::string>(&key)) return *text;
  if (auto resolved = facts.resolve_str_const(*std::get<const pyast::Node*>(key))) return std::string(*resolved);
  return std::nullopt;
}

struct KeyRecord {
  facts::TextSet future_keys;  // keys bound to a future-returning callable
  facts::TextSet plain_keys;   // keys bound to a judged, plain callable; never one of future_keys
  bool opaque = false;         // something cannot be followed: every read counts as future

  // Unites the keys, future keys winning, and ors the marks.
  void merge(const KeyRecord& other) {
    future_keys.insert(other.future_keys.begin(), other.future_keys.end());
    plain_keys.insert(other.plain_keys.begin(), other.plain_keys.end());
    for (const auto& k : future_keys) plain_keys.erase(k);
    opaque = opaque || other.opaque;
  }
};

}  // namespace qv::analyzer
