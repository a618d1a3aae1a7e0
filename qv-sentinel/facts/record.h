// The module facts of one reviewed file: thirteen containers filled once by
// the fact builders and read-only afterwards, and the small values kept in
// them. Node references borrow from the module tree, which outlives them.
#pragma once

#include <cstddef>
#include <cstdint>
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
// Names read from the tree, which outlives the set.
using ViewSet = std::unordered_set<std::string_view>;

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

// Every node of a module in the order of pyast::Walk, gathered once for
// the builders that each look at all of them.
using WalkOrder = std::vector<const pyast::Node*>;
WalkOrder walk_order(const pyast::Node& module);

// The ** spreads met while one value is recorded into a dict record: those
// being followed and those finished, by node identity. It stops a spread
// that reaches itself and follows each source at most once.
class SpreadGuard {
 public:
  bool finished(const pyast::Node* source) const { return done_.contains(source); }
  // False when the source is already being followed: a cycle.
  bool begin(const pyast::Node* source) { return following_.insert(source).second; }
  void finish(const pyast::Node* source) {
    following_.erase(source);
    done_.insert(source);
  }

 private:
  std::unordered_set<const pyast::Node*> following_;
  std::unordered_set<const pyast::Node*> done_;
};

struct ArrayInputs;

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
  bool operator==(const HeadOffset&) const = default;
};

namespace facts {
using HeadOffsets = TextMap<HeadOffset>;

// What a tail(...) or head(...) call says of the rows it drops.
struct TailHead {
  const pyast::Node* receiver;
  std::optional<num::BigInt> offset;  // none when the count is not known
};

// A re-labelling call: the data and the labels (an index) it receives.
struct RealignParts {
  const pyast::Node* data;
  const pyast::Node* labels;
};
}  // namespace facts

// Constants and import aliases come first; the array facts are computed by
// passes that call the predicates below on the facts found so far.
struct Facts {
  // The complete facts of a module.
  static Facts build(const pyast::Node& module);
  void set_import_aliases(const pyast::Node& module);
  void set_array_facts(const pyast::Node& module);
  void set_import_aliases(const facts::WalkOrder& nodes);
  void set_array_facts(const facts::WalkOrder& nodes);
  void set_array_facts(const facts::WalkOrder& nodes, const facts::ArrayInputs& inputs);

  // Every node of the module in walk order, kept for the later whole-module
  // passes so that the tree is walked once. Only build fills it.
  facts::WalkOrder order;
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
  // scope_nodes' lists by body; a cache, so filled by const reads.
  mutable std::unordered_map<const std::vector<pyast::NodePtr>*, std::vector<const pyast::Node*>> scope_lists;

  // The nodes of a body's scope as facts::iter_scope_nodes gives them,
  // gathered on the first asking: the function inventory, the pass-through
  // search and the scope review each ask for every function's.
  const std::vector<const pyast::Node*>& scope_nodes(const std::vector<pyast::NodePtr>& body) const;

  // A str Constant's text, or the text a Name is bound to in str_consts.
  std::optional<std::string_view> resolve_str_const(const pyast::Node& node) const;
  // The number a node stands for: a number Constant, a negated one, or a
  // Name bound in num_consts.
  std::optional<num::PyNum> static_period_value(const pyast::Node& node) const;
  bool is_from_import(std::string_view local, std::string_view module, std::string_view name) const;
  // The items of a dict-valued expression, followed through copies, dict()
  // wrappers and recorded registries.
  std::optional<facts::DictItems> update_arg_items(const pyast::Node& node) const;

  // Whether some node of the expression (walked, itself first) is a slice
  // realignment / a negative shift / a window over reversed or
  // descending-sorted data.
  bool contains_slice_realign(const pyast::Node& expr) const;
  bool contains_negative_shift(const pyast::Node& expr) const;
  bool contains_reversed_window(const pyast::Node& expr, const facts::TextSet& reversed) const;

  // Timelines and head offsets.
  // Not applicable (none) unless the node is a tail or head call.
  std::optional<facts::TailHead> tail_head_offset(const pyast::Node& node) const;
  std::optional<HeadOffset> binding_head_offset(const pyast::Node& node, const facts::HeadOffsets& map) const;
  // The head offsets a zip of differently cut data gives the target's names.
  std::optional<facts::HeadOffsets> zip_pair_offsets(const pyast::Node& target, const pyast::Node& iter,
                                                     const facts::HeadOffsets& map) const;
  std::optional<num::BigInt> slice_head_offset(const pyast::Node& node) const;
  // Whether a call of this function builds a new array or frame from its argument.
  bool is_rewrap_ctor(const pyast::Node& func) const;
  std::optional<std::string> timeline_key(const pyast::Node& node) const;
  std::optional<std::string> timeline_of_root(std::optional<std::string_view> name) const;
  bool same_timeline(std::optional<std::string_view> a, std::optional<std::string_view> b) const;
  bool same_base(std::optional<std::string_view> a, std::optional<std::string_view> b) const;
  std::string name_dump(std::string_view name) const;
  // The dump of array-like data with its wrappers (.values, .copy(), np.asarray(...)) peeled.
  std::string norm_array_dump(const pyast::Node& node) const;
  // The data inside those wrappers: a Name there stands for its recorded dump.
  const pyast::Node& array_wrapped(const pyast::Node& node) const;

  // Shifts, windows, sorts and statistics.
  bool is_negative_shift(const pyast::Node& node) const;
  std::optional<num::PyNum> static_axis_value(const pyast::Node& node) const;
  bool axis_is(const pyast::Node& node, std::int64_t axis) const;
  std::optional<num::PyNum> modular_period_value(const pyast::Node& period, const pyast::Node& data) const;
  bool is_own_length_expr(const pyast::Node& node, const pyast::Node& data) const;
  const pyast::Node* length_expr_target(const pyast::Node& node) const;
  bool is_np_roll(const pyast::Node& call) const;
  bool is_pd_concat(const pyast::Node& call) const;
  bool is_descending_sort(const pyast::Node& node) const;
  bool descending_window_hit(const pyast::Node& node) const;
  std::optional<std::string_view> transform_stat_name(const pyast::Node& arg) const;

  // Index stripping and realignment.
  bool strips_index(const pyast::Node& node) const;
  std::optional<HeadOffset> erased_offset(const pyast::Node& node) const;
  std::optional<facts::RealignParts> realign_parts(const pyast::Node& node) const;
  bool is_slice_realign(const pyast::Node& node) const;
  std::optional<std::string> realign_data_root(const pyast::Node& node) const;
};

}  // namespace qv
