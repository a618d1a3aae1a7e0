// The dicts of functions of one scope: the records the binding collection
// keeps for each name bound to a registry, built entry by entry, by merges
// (update, |=, **) and from whole dict values. What cannot be followed makes
// a record opaque, so every later read of it counts as future.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-sentinel/analyzer/callables.h"
#include "qv-sentinel/analyzer/spread_guard.h"

namespace qv::analyzer {

class Registries {
 public:
  // The scope is both what the callable tests read and what is updated.
  Registries(const ModuleTables& module, CallableScope& scope) : m_(module), s_(scope), callables_(module, scope) {}

  // The record to update for the name: a copy of its record, or a new one
  // holding the plain keys noted for it.
  RegInfo fresh_info(std::string_view name) const;
  // One entry stored under a key (absent when it does not resolve).
  void note_registry_entry(std::string_view name, std::optional<std::string_view> key, const pyast::Node& value);
  // Merges a value's entries into the name's registry; true when part of it
  // cannot be followed (the caller then makes the record opaque).
  bool merge_registry_seed(std::string_view name, const pyast::Node& value);
  bool merge_registry_seed_g(std::string_view name, const pyast::Node& value, SpreadGuard& guard);
  // Describes a dict value; the flag says some item holds a future callable.
  std::pair<RegInfo, bool> registry_info_of_items_g(const std::vector<facts::RegistryItem>& items, bool opaque,
                                                    SpreadGuard& guard) const;

 private:
  const ModuleTables& m_;
  CallableScope& s_;
  Callables callables_;
};

}  // namespace qv::analyzer
