// Dicts and lists of functions, module-wide: which keys of each dict hold a
// future-returning function, and which function names each list holds. The
// search for future-returning functions fills them; registry reads and
// compositions consult them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-sentinel/analyzer/registry_verdict.h"
#include "qv-sentinel/analyzer/spread_guard.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv {
struct Facts;
}

namespace qv::analyzer {

struct DictRec : KeyRecord {
  bool has_future = false;  // some entry is a future-returning function

  void merge(const DictRec& other);
};

using DictRecs = facts::TextMap<DictRec>;
// List name to the function names found for it, in order, repeats kept.
using FuncLists = facts::TextMap<std::vector<std::string>>;

namespace func_dict_bindings {

class Ctx {
 public:
  Ctx(const Facts& facts, const facts::TextSet& future_funcs) : facts_(facts), future_funcs_(future_funcs) {}

  // The dict's record, created empty on first mention.
  DictRec& rec(std::string_view name);
  // One entry stored under a key (absent when it does not resolve).
  void note(std::string_view name, std::optional<std::string_view> key, const pyast::Node& value);
  void merge_rec(std::string_view name, const DictRec& other);
  void note_items(std::string_view name, const std::vector<facts::RegistryItem>& items, bool opaque);
  void note_items_g(std::string_view name, const std::vector<facts::RegistryItem>& items, bool opaque,
                    SpreadGuard& guard);
  // A value merged into the dict: an update argument, the right side of |=,
  // an initial copy.
  void note_seed(std::string_view name, const pyast::Node& value);

  const DictRecs& recs() const { return recs_; }
  DictRecs take_recs() { return std::move(recs_); }

 private:
  const Facts& facts_;
  const facts::TextSet& future_funcs_;
  DictRecs recs_;
};

}  // namespace func_dict_bindings

// Appends the names found for a list; nothing found creates no entry.
void merge_func_list(FuncLists& lists, std::string_view name, const std::vector<std::string>& names);

}  // namespace qv::analyzer
