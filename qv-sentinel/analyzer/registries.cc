/*
 * Tracks which keys of a scope's dicts hold future-returning callables. A dict with only plain
 * entries is kept as a key set in registry_keys; its first future entry gives it a full record in
 * registries, which from then on takes its plain keys too. Single entries and whole merged values
 * are written to the scope, while registry_info_of_items_g only builds a record and returns it. A
 * SpreadGuard passed down the recursion stops spreads that lead back to themselves.
 */
#include "qv-sentinel/analyzer/registries.h"

namespace qv::analyzer {

// Returns a copy to be changed and stored back. Without a record it starts from the plain keys
// gathered so far: with a known as plain, d['b'] = fut then gives future b and plain a.
RegInfo Registries::fresh_info(std::string_view name) const {
  if (auto it = s_.registries.find(name); it != s_.registries.end()) return it->second;
  RegInfo info;
  if (auto keys = s_.registry_keys.find(name); keys != s_.registry_keys.end()) info.plain_keys = keys->second;
  return info;
}

void Registries::note_registry_entry(std::string_view name, std::optional<std::string_view> key,
                                     const pyast::Node& value) {
  if (callables_.future_callable_expr(value)) {
    RegInfo info = fresh_info(name);
    if (key) {
      info.plain_keys.erase(std::string(*key));
      info.future_keys.insert(std::string(*key));
    } else {
      // The future callable may sit under any key, so no single key can be marked.
      info.opaque = true;
    }
    s_.registries.insert_or_assign(std::string(name), std::move(info));
    return;
  }
  if (!key || !callables_.resolvable_callable_expr(value)) return;
  if (auto it = s_.registries.find(name); it != s_.registries.end()) {
    // A key once marked future stays so, even when a plain callable is stored over it later.
    if (!it->second.future_keys.contains(*key)) it->second.plain_keys.insert(std::string(*key));
    return;
  }
  auto keys = s_.registry_keys.find(name);
  if (keys == s_.registry_keys.end()) keys = s_.registry_keys.emplace(std::string(name), facts::TextSet{}).first;
  keys->second.insert(std::string(*key));
}

bool Registries::merge_registry_seed(std::string_view name, const pyast::Node& value) {
  SpreadGuard guard;
  return merge_registry_seed_g(name, value, guard);
}

// Returns true when some part of the value could not be followed. The parts that could be read are
// stored all the same.
bool Registries::merge_registry_seed_g(std::string_view name, const pyast::Node& value, SpreadGuard& guard) {
  if (auto y = value.name_id()) {
    if (auto it = s_.registries.find(*y); it != s_.registries.end()) {
      RegInfo merged = it->second;
      // A record from the scope alone is not enough: the name also has to be among the module's
      // registries to count as followed.
      bool unfollowed = merged.opaque || !m_.facts.registries.contains(*y);
      RegInfo info = fresh_info(name);
      info.merge(merged);
      s_.registries.insert_or_assign(std::string(name), std::move(info));
      return unfollowed;
    }
  }
  const pyast::Node* source = &value;
  // This spread was already merged under the same guard, so its entries are in place.
  if (guard.finished(source)) return false;
  if (!guard.begin(source)) return true;  // a spread that reaches itself
  std::optional<facts::DictItems> items = m_.facts.update_arg_items(value);
  if (!items) {
    guard.finish(source);
    return true;
  }
  bool unfollowed = items->incomplete;
  for (const facts::RegistryItem& item : items->items) {
    if (!item.key) {
      // The call stands left of the || so that it runs, and stores its entries, even when
      // unfollowed is already true.
      unfollowed = merge_registry_seed_g(name, *item.value, guard) || unfollowed;
      continue;
    }
    std::optional<std::string> key = key_text(m_.facts, *item.key);
    // The view points into the local key, which lives until the call has returned.
    note_registry_entry(name, key ? std::optional<std::string_view>(*key) : std::nullopt, *item.value);
  }
  guard.finish(source);
  return unfollowed;
}

std::pair<RegInfo, bool> Registries::registry_info_of_items_g(const std::vector<facts::RegistryItem>& items,
                                                              bool opaque, SpreadGuard& guard) const {
  RegInfo info;
  info.opaque = opaque;
  bool has_future = false;
  for (const facts::RegistryItem& item : items) {
    if (!item.key) {
      const pyast::Node* source = item.value;
      if (auto s = source->name_id()) {
        if (auto it = s_.registries.find(*s); it != s_.registries.end()) {
          info.merge(it->second);
          // Having a record in registries is itself taken as holding a future callable.
          has_future = true;
          continue;
        }
      }
      if (guard.finished(source)) continue;
      if (!guard.begin(source)) {
        info.opaque = true;
      } else {
        std::optional<facts::DictItems> more = m_.facts.update_arg_items(*source);
        // A spread that is unreadable or only partly readable adds no keys, just the opaque mark.
        if (!more || more->incomplete) {
          info.opaque = true;
        } else {
          auto [inner, inner_future] = registry_info_of_items_g(more->items, false, guard);
          info.merge(inner);
          has_future = has_future || inner_future;
        }
      }
      guard.finish(source);
      continue;
    }
    std::optional<std::string> key = key_text(m_.facts, *item.key);
    if (callables_.future_callable_expr(*item.value)) {
      has_future = true;
      if (key) {
        info.plain_keys.erase(*key);
        info.future_keys.insert(*key);
      } else {
        info.opaque = true;
      }
    } else if (key && callables_.resolvable_callable_expr(*item.value) && !info.future_keys.contains(*key)) {
      info.plain_keys.insert(*key);
    }
  }
  return {std::move(info), has_future};
}

}  // namespace qv::analyzer
