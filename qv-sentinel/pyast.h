// The reviewer's syntax tree: one generic node whose kind is a CPython 3.13
// `ast` class, with CPython's field names, field order and positions.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv-sentinel/num.h"

namespace qv::pyast {

enum class K : std::uint8_t {
  Module, FunctionDef, AsyncFunctionDef, ClassDef, Return, Delete, Assign, TypeAlias, AugAssign,
  AnnAssign, For, AsyncFor, While, If, With, AsyncWith, Match, Raise, Try, TryStar, Assert, Import,
  ImportFrom, Global, Nonlocal, Expr, Pass, Break, Continue, BoolOp, NamedExpr, BinOp, UnaryOp,
  Lambda, IfExp, Dict, Set, ListComp, SetComp, DictComp, GeneratorExp, Await, Yield, YieldFrom,
  Compare, Call, FormattedValue, JoinedStr, Constant, Attribute, Subscript, Starred, Name, List,
  Tuple, Slice, comprehension, ExceptHandler, arguments, arg, keyword, alias, withitem, match_case,
  MatchValue, MatchSingleton, MatchSequence, MatchMapping, MatchClass, MatchStar, MatchAs, MatchOr,
  TypeVar, ParamSpec, TypeVarTuple,
};
inline constexpr int kKindCount = 75;

// The class name of a kind, as CPython spells it.
std::string_view debug_text(K k);

struct Const {
  struct None {};
  struct Ellipsis {};
  struct Complex { double imag; };
  struct Str { std::string text; };
  struct Bytes { std::string data; };
  std::variant<None, bool, Ellipsis, num::BigInt, double, Complex, Str, Bytes> v;

  bool py_eq(const Const& o) const;
  std::string repr() const;
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

// The twelve shapes of a field value.
namespace fv {
struct Node { NodePtr n; };
struct OptNode { NodePtr n; };
struct Nodes { std::vector<NodePtr> items; };
struct OptNodes { std::vector<NodePtr> items; };  // null items are "nothing"
struct Str { std::string s; };
struct OptStr { std::optional<std::string> s; };
struct Strs { std::vector<std::string> items; };
struct Int { std::int64_t i; };
struct Const { pyast::Const c; };
struct Kind { std::optional<std::string> s; };
struct Op { const char* name; };
struct Ops { std::vector<const char*> names; };
}  // namespace fv

using F = std::variant<fv::Node, fv::OptNode, fv::Nodes, fv::OptNodes, fv::Str, fv::OptStr, fv::Strs,
                       fv::Int, fv::Const, fv::Kind, fv::Op, fv::Ops>;

struct Pos {
  std::uint32_t lineno, col_offset, end_lineno, end_col_offset;
  bool operator==(const Pos&) const = default;
};

// An internal invariant of the tree was broken; it ends the scan.
struct InternalError {
  std::string message;
};

class Walk;

using Field = std::pair<const char*, F>;

// A node's fields, in field order, stored in the node's own allocation
// right behind it: one allocation a node, and a field read stays on the
// node's cache lines.
class Fields {
 public:
  Field* begin() { return data_; }
  Field* end() { return data_ + size_; }
  const Field* begin() const { return data_; }
  const Field* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Field& operator[](std::size_t i) { return data_[i]; }
  const Field& operator[](std::size_t i) const { return data_[i]; }

 private:
  friend struct Node;
  Field* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// Bump storage for the nodes of one review's trees. While one is in place
// on a thread, the nodes made there take their blocks from it and leave
// them to it when released; it frees them all at once. It must outlive
// every node made while it was in place.
class NodeArena {
 public:
  NodeArena();   // in place on this thread until destroyed
  ~NodeArena();  // the one before is in place again
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  static NodeArena* current();
  void* allocate(std::size_t bytes);

 private:
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  NodeArena* outer_;
};

struct Node {
  K kind;
  bool pooled = false;  // the block is a NodeArena's
  Fields fields;
  std::optional<Pos> pos;

  // A node with room for count fields, added in order by add_field.
  static NodePtr with_fields(K kind, std::optional<Pos> pos, std::size_t count);
  // Throws InternalError past the room the node was made with.
  void add_field(Field f);

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Releases the whole subtree from a work list: chains of 100,000 operands
  // and more, which the size caps allow, would overflow a recursive release.
  ~Node();
  // The node and its fields are one block, whatever the node's size says,
  // and an arena's block is left to the arena.
  static void operator delete(Node* p, std::destroying_delete_t);

  const F* field(std::string_view name) const;
  // Throws InternalError when the field holds no node.
  const Node& n(std::string_view name) const;
  const Node* node(std::string_view name) const;
  // Empty for a missing field or another shape.
  const std::vector<NodePtr>& list(std::string_view name) const;
  std::optional<std::string_view> op() const;
  std::optional<std::string_view> attr() const;
  std::optional<std::string_view> name_id() const;
  std::optional<std::string_view> str_const() const;
  struct Signed { bool negative; const Node* constant; };
  std::optional<Signed> signed_number() const;
  // Calls f with each child node in field order, as ast.iter_child_nodes
  // does, without building a list: the walks run this for every node.
  template <class Fn>
  void each_child(Fn&& f) const;
  Walk walk() const;

 private:
  const F* field_by_text(std::string_view name) const;
  [[noreturn]] void missing_node(std::string_view name) const;
  static const std::vector<NodePtr>& no_nodes();
};

// The lookups below run for every node the checks visit, so they are
// inlined where they are asked.

namespace detail {
inline std::optional<std::string_view> text_of(const F* f) {
  if (!f) return std::nullopt;
  if (auto* s = std::get_if<fv::Str>(f)) return s->s;
  if (auto* s = std::get_if<fv::OptStr>(f); s && s->s) return *s->s;
  return std::nullopt;
}
}  // namespace detail

inline const F* Node::field(std::string_view name) const {
  // Field names and the names asked for are mostly the same merged
  // literal, so the address settles most lookups.
  for (const auto& [fname, value] : fields)
    if (fname == name.data()) return &value;
  return field_by_text(name);
}

inline const Node* Node::node(std::string_view name) const {
  const F* f = field(name);
  if (!f) return nullptr;
  if (auto* v = std::get_if<fv::Node>(f)) return v->n.get();
  if (auto* v = std::get_if<fv::OptNode>(f)) return v->n.get();
  return nullptr;
}

inline const Node& Node::n(std::string_view name) const {
  if (const Node* c = node(name)) return *c;
  missing_node(name);
}

inline const std::vector<NodePtr>& Node::list(std::string_view name) const {
  const F* f = field(name);
  if (auto* v = f ? std::get_if<fv::Nodes>(f) : nullptr) return v->items;
  return no_nodes();
}

inline std::optional<std::string_view> Node::attr() const {
  if (kind != K::Attribute) return std::nullopt;
  return detail::text_of(field("attr"));
}

inline std::optional<std::string_view> Node::name_id() const {
  if (kind != K::Name) return std::nullopt;
  return detail::text_of(field("id"));
}

template <class Fn>
void Node::each_child(Fn&& f) const {
  for (const auto& [fname, value] : fields) {
    switch (value.index()) {
      case 0:
        if (const auto& n = std::get<fv::Node>(value).n) f(*n);
        break;
      case 1:
        if (const auto& n = std::get<fv::OptNode>(value).n) f(*n);
        break;
      case 2:
        for (const auto& c : std::get<fv::Nodes>(value).items) f(*c);
        break;
      case 3:
        for (const auto& c : std::get<fv::OptNodes>(value).items)
          if (c) f(*c);
        break;
      default: break;
    }
  }
}

// Breadth-first, as Python's ast.walk, without operator and context values.
class Walk {
 public:
  explicit Walk(const Node& start);
  Walk(Walk&& other) noexcept : queue_(std::move(other.queue_)), head_(other.head_) {}
  Walk& operator=(Walk&&) = delete;
  ~Walk();
  const Node* next();

 private:
  // Visited nodes stay in the vector behind head_: cheaper than a deque's
  // blocks for the many short walks, and a whole-module walk keeps only
  // pointers. The vector comes from the thread's spares and goes back to
  // them, so the short walks the checks start for every node allocate
  // nothing.
  std::vector<const Node*> queue_;
  std::size_t head_ = 0;
};

}  // namespace qv::pyast
