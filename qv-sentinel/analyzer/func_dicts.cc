/*
 * Builds a record for each dict of functions, saying which keys hold future functions and which
 * hold plain ones. Bindings enter through note, note_items or note_seed, and contents that cannot
 * be fully read set the opaque flag. Flags and future keys only accumulate, so the order of
 * bindings does not turn a future key plain.
 */
#include "qv-sentinel/analyzer/func_dicts.h"

namespace qv::analyzer {

void DictRec::merge(const DictRec& other) {
  KeyRecord::merge(other);
  has_future = has_future || other.has_future;
}

namespace func_dict_bindings {

DictRec& Ctx::rec(std::string_view name) {
  auto it = recs_.find(name);
  if (it == recs_.end()) it = recs_.emplace(std::string(name), DictRec{}).first;
  return it->second;
}

// The record is created even when the value is not a bare name and nothing else is noted. If key a
// is bound to a future function and later to a plain one, it stays in future_keys; in the opposite
// order it moves there from plain_keys.
void Ctx::note(std::string_view name, std::optional<std::string_view> key, const pyast::Node& value) {
  DictRec& r = rec(name);
  auto id = value.name_id();
  if (!id) return;
  if (future_funcs_.contains(*id)) {
    r.has_future = true;
    if (key) {
      r.plain_keys.erase(std::string(*key));
      r.future_keys.insert(std::string(*key));
    } else {
      // Without a readable key the future function could sit under any key.
      r.opaque = true;
    }
  } else if (key && !r.future_keys.contains(*key)) {
    r.plain_keys.insert(std::string(*key));
  }
}

void Ctx::merge_rec(std::string_view name, const DictRec& other) { rec(name).merge(other); }

void Ctx::note_items(std::string_view name, const std::vector<facts::RegistryItem>& items, bool opaque) {
  SpreadGuard guard;
  note_items_g(name, items, opaque, guard);
}

void Ctx::note_items_g(std::string_view name, const std::vector<facts::RegistryItem>& items, bool opaque,
                       SpreadGuard& guard) {
  if (opaque) rec(name).opaque = true;
  for (const facts::RegistryItem& item : items) {
    if (item.key) {
      std::optional<std::string> key = key_text(facts_, *item.key);
      note(name, key ? std::optional<std::string_view>(*key) : std::nullopt, *item.value);
      continue;
    }
    const pyast::Node* source = item.value;
    if (auto id = source->name_id(); id && recs_.contains(*id)) {
      // Copied because name may be this same dict, or its record may first have to be added to the
      // map.
      DictRec copy = recs_.find(*id)->second;
      merge_rec(name, copy);
      continue;
    }
    // A source already expanded in this call has contributed its items, so a second spread of it
    // adds nothing.
    if (guard.finished(source)) continue;
    if (!guard.begin(source)) {
      rec(name).opaque = true;  // a spread that reaches itself
      continue;
    }
    std::optional<facts::DictItems> more = facts_.update_arg_items(*source);
    if (more && !more->items.empty() && !more->incomplete) note_items_g(name, more->items, false, guard);
    else rec(name).opaque = true;
    guard.finish(source);
  }
}

void Ctx::note_seed(std::string_view name, const pyast::Node& value) {
  if (auto id = value.name_id(); id && recs_.contains(*id)) {
    DictRec copy = recs_.find(*id)->second;
    merge_rec(name, copy);
    rec(name).opaque = true;  // an alias of another dict is followed but marked
    return;
  }
  std::optional<facts::DictItems> items = facts_.update_arg_items(value);
  if (!items || items->items.empty()) {
    rec(name).opaque = true;
    return;
  }
  // Unlike a nested spread, an incomplete seed still has its readable items noted.
  if (items->incomplete) rec(name).opaque = true;
  note_items(name, items->items, false);
}

}  // namespace func_dict_bindings

void merge_func_list(FuncLists& lists, std::string_view name, const std::vector<std::string>& names) {
  // Returning early avoids creating an empty list entry. Later merges append, keeping duplicates
  // and order.
  if (names.empty()) return;
  auto it = lists.find(name);
  if (it == lists.end()) it = lists.emplace(std::string(name), std::vector<std::string>{}).first;
  it->second.insert(it->second.end(), names.begin(), names.end());
}

}  // namespace qv::analyzer
