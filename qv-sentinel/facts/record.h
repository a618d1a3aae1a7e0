// The module facts of one reviewed file: thirteen containers filled once by
// the fact builders and read-only afterwards, and the small values kept in
// them. Node references borrow from the module tree, which outlives them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qv-sentinel/num.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// Hash and equality that let string-keyed containers be searched by a view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The key of one registry item: a keyword argument's name, or the key
// expression of a dict display.
using Key = std::variant<std::string, const pyast::Node*>;

struct RegistryItem {
  std::optional<Key> key;  // absent for a ** mapping entry or keyword
  const pyast::Node* value;
};

// The items of a dict display or dict(...) call, in source order.
struct RegistryItems {
  std::vector<RegistryItem> items;
  bool has_positional = false;  // a dict(...) call that also passed positional arguments
};

// The items a dict-valued expression carries.
struct DictItems {
  std::vector<RegistryItem> items;
  bool incomplete = false;  // it may carry further items that are not listed
};

// An insertion-ordered map from a name to its bindings; a null value marks a
// binding that is not a plain value.
class Bindings {
 public:
  struct Entry {
    std::string name;
    std::vector<const pyast::Node*> values;
  };

  const std::vector<Entry>& entries() const { return entries_; }
  const Entry* find(std::string_view name) const;
  // The entry of the name, added at the end when it is new.
  Entry& entry(std::string_view name);

 private:
  std::vector<Entry> entries_;
  TextMap<std::size_t> index_;
};

struct ImportedName {
  std::string module;
  std::string name;
};

}  // namespace qv::facts

namespace qv {

// Rows dropped at the head of a series or array.
struct HeadOffset {
  num::BigInt offset;
  std::optional<std::string> base;  // the base data's name, when it can be named
};

struct Facts {
  facts::TextMap<num::PyNum> num_consts;
  facts::TextMap<std::string> str_consts;
  facts::TextSet np_aliases;
  facts::TextSet pd_aliases;
  facts::TextMap<facts::ImportedName> from_imports;
  facts::TextMap<std::string> array_dumps;
  facts::TextMap<std::string> length_targets;
  facts::TextMap<HeadOffset> head_offsets;
  facts::TextMap<HeadOffset> erased_offsets;
  facts::TextSet index_stripped;
  facts::TextMap<facts::RegistryItems> registries;
  facts::TextMap<std::string> timelines;
  facts::TextSet plain_names;

  // A str Constant's text, or the text a Name is bound to in str_consts.
  std::optional<std::string_view> resolve_str_const(const pyast::Node& node) const;
  // The number a node stands for: a number Constant, a negated one, or a
  // Name bound in num_consts.
  std::optional<num::PyNum> static_period_value(const pyast::Node& node) const;
  bool is_from_import(std::string_view local, std::string_view module, std::string_view name) const;
  // The items of a dict-valued expression, followed through copies, dict()
  // wrappers and recorded registries.
  std::optional<facts::DictItems> update_arg_items(const pyast::Node& node) const;
};

}  // namespace qv
