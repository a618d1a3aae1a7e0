/*
 * Stores, releases and searches the syntax tree. A node and its field slots share one block, taken
 * from the thread's current arena or else from the heap; with_fields makes the block and add_field
 * fills it. Release and walking both use explicit lists instead of recursion, so tree depth does
 * not consume the call stack. The current arena and the spare walk queues are per thread, so
 * neither needs a lock.
 */
#include "qv-sentinel/pyast.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace qv::pyast {

namespace {

// Indexed by the value of K, so the order must match the enum's exactly. With too few names the
// last entries would silently be empty.
constexpr std::array<std::string_view, kKindCount> kNames = {
    "Module", "FunctionDef", "AsyncFunctionDef", "ClassDef", "Return", "Delete", "Assign", "TypeAlias",
    "AugAssign", "AnnAssign", "For", "AsyncFor", "While", "If", "With", "AsyncWith", "Match", "Raise",
    "Try", "TryStar", "Assert", "Import", "ImportFrom", "Global", "Nonlocal", "Expr", "Pass", "Break",
    "Continue", "BoolOp", "NamedExpr", "BinOp", "UnaryOp", "Lambda", "IfExp", "Dict", "Set", "ListComp",
    "SetComp", "DictComp", "GeneratorExp", "Await", "Yield", "YieldFrom", "Compare", "Call",
    "FormattedValue", "JoinedStr", "Constant", "Attribute", "Subscript", "Starred", "Name", "List",
    "Tuple", "Slice", "comprehension", "ExceptHandler", "arguments", "arg", "keyword", "alias",
    "withitem", "match_case", "MatchValue", "MatchSingleton", "MatchSequence", "MatchMapping",
    "MatchClass", "MatchStar", "MatchAs", "MatchOr", "TypeVar", "ParamSpec", "TypeVarTuple",
};

}  // namespace

std::string_view debug_text(K k) { return kNames[static_cast<std::size_t>(k)]; }

namespace {

// Moves the node's children out of its fields, so that releasing it no
// longer reaches them.
void detach_children(Node& n, std::vector<NodePtr>& out) {
  // List items stay behind as nulls, which each_child would dereference in a Nodes field, so the
  // node must not be walked afterwards.
  for (auto& [name, value] : n.fields) {
    if (auto* one = std::get_if<fv::Node>(&value)) {
      if (one->n) out.push_back(std::move(one->n));
    } else if (auto* opt = std::get_if<fv::OptNode>(&value)) {
      if (opt->n) out.push_back(std::move(opt->n));
    } else if (auto* many = std::get_if<fv::Nodes>(&value)) {
      for (auto& c : many->items)
        if (c) out.push_back(std::move(c));
    } else if (auto* opts = std::get_if<fv::OptNodes>(&value)) {
      for (auto& c : opts->items)
        if (c) out.push_back(std::move(c));
    }
  }
}

}  // namespace

static_assert(sizeof(Node) % alignof(Field) == 0, "the fields follow the node in its block");

namespace {

// Far larger than any node's block.
constexpr std::size_t kArenaChunk = 1 << 20;

thread_local NodeArena* current_arena = nullptr;

}  // namespace

// Arenas nest like a stack: each remembers the one before it and must be destroyed in reverse
// order of construction, on the same thread.
NodeArena::NodeArena() : outer_(current_arena) { current_arena = this; }

NodeArena::~NodeArena() { current_arena = outer_; }

NodeArena* NodeArena::current() { return current_arena; }

void* NodeArena::allocate(std::size_t bytes) {
  // Rounds up to the strictest basic alignment: with 16, a request for 100 bytes takes 112, so
  // next_ stays aligned for the block after it.
  bytes = (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (bytes > left_) {
    // The rest of the previous chunk is given up. A request above kArenaChunk gets a chunk of its
    // own size.
    chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(std::max(kArenaChunk, bytes)));
    next_ = chunks_.back().get();
    left_ = std::max(kArenaChunk, bytes);
  }
  void* p = next_;
  next_ += bytes;
  left_ -= bytes;
  return p;
}

void Node::operator delete(Node* p, std::destroying_delete_t) {
  // Read first, because the members are gone once the destructor has run. Pooled nodes are
  // destroyed too, since their strings and vectors own memory outside the arena.
  const bool pooled = p->pooled;
  p->~Node();
  if (!pooled) ::operator delete(p);
}

NodePtr Node::with_fields(K kind, std::optional<Pos> pos, std::size_t count) {
  const std::size_t bytes = sizeof(Node) + count * sizeof(Field);
  NodeArena* arena = NodeArena::current();
  void* block = arena ? arena->allocate(bytes) : ::operator new(bytes);
  NodePtr n(new (block) Node());
  n->pooled = arena != nullptr;
  n->kind = kind;
  n->pos = pos;
  n->fields.data_ = reinterpret_cast<Field*>(static_cast<char*>(block) + sizeof(Node));
  n->fields.capacity_ = static_cast<std::uint32_t>(count);
  return n;
}

// The block cannot grow, so count must cover every field. The size goes up only after construction
// succeeds, so the destructor never touches an unfilled slot.
void Node::add_field(Field f) {
  if (fields.size_ == fields.capacity_) throw InternalError{std::string(debug_text(kind)) + " has no room for a field"};
  new (fields.data_ + fields.size_) Field(std::move(f));
  ++fields.size_;
}

Node::~Node() {
  std::vector<NodePtr> pending;
  detach_children(*this, pending);
  // Each node loses its children to the list before it is released, so its own destructor finds
  // none and the nesting stays one level deep.
  while (!pending.empty()) {
    NodePtr n = std::move(pending.back());
    pending.pop_back();
    detach_children(*n, pending);
  }
  // The fields were built by placement new, so nothing else destroys them.
  for (Field& f : fields) f.~Field();
}

// The slow path of field, for a name with equal text at another address. The final check for the
// terminator keeps "value" from matching a field called "values". The name must not be empty, as
// its first character is read.
const F* Node::field_by_text(std::string_view name) const {
  // Compared without measuring each stored name first.
  for (const auto& [fname, value] : fields)
    if (fname[0] == name[0] && std::strncmp(fname, name.data(), name.size()) == 0 && fname[name.size()] == '\0')
      return &value;
  return nullptr;
}

void Node::missing_node(std::string_view name) const {
  throw InternalError{std::string(debug_text(kind)) + " has no node field " + std::string(name)};
}

const std::vector<NodePtr>& Node::no_nodes() {
  // list returns a reference, so the empty answer needs an object that outlives the call.
  static const std::vector<NodePtr> empty;
  return empty;
}

std::optional<std::string_view> Node::op() const {
  const F* f = field("op");
  if (auto* v = f ? std::get_if<fv::Op>(f) : nullptr) return std::string_view(v->name);
  return std::nullopt;
}

std::optional<std::string_view> Node::str_const() const {
  if (kind != K::Constant) return std::nullopt;
  const F* f = field("value");
  auto* c = f ? std::get_if<fv::Const>(f) : nullptr;
  if (!c) return std::nullopt;
  // The view points into this node and is valid only as long as the node is.
  if (auto* s = std::get_if<Const::Str>(&c->c.v)) return std::string_view(s->text);
  return std::nullopt;
}

std::optional<Node::Signed> Node::signed_number() const {
  if (kind != K::UnaryOp) return std::nullopt;
  auto o = op();
  if (!o || (*o != "USub" && *o != "UAdd")) return std::nullopt;
  const Node& operand = n("operand");
  if (operand.kind != K::Constant) return std::nullopt;
  const F* f = operand.field("value");
  auto* c = f ? std::get_if<fv::Const>(f) : nullptr;
  if (!c) return std::nullopt;
  // Python's True is a bool here and 1j a Complex, so -True and -1j give nothing, while -5 gives
  // negative with the constant 5.
  if (!std::holds_alternative<num::BigInt>(c->c.v) && !std::holds_alternative<double>(c->c.v))
    return std::nullopt;
  return Signed{*o == "USub", &operand};
}

Walk Node::walk() const { return Walk(*this); }

namespace {

// A walk inside a walk takes another spare; a few cover the nesting of the
// checks. Larger queues are let go, so that a whole-module walk's memory
// is not kept.
constexpr std::size_t kSpareWalks = 8;
constexpr std::size_t kSpareCapacity = 4096;

std::vector<std::vector<const Node*>>& spare_queues() {
  thread_local std::vector<std::vector<const Node*>> spares;
  return spares;
}

}  // namespace

Walk::Walk(const Node& start) {
  auto& spares = spare_queues();
  if (!spares.empty()) {
    queue_ = std::move(spares.back());
    spares.pop_back();
  }
  queue_.push_back(&start);
}

Walk::~Walk() {
  // A walk that was moved from has no buffer to hand back.
  if (queue_.capacity() == 0 || queue_.capacity() > kSpareCapacity) return;
  auto& spares = spare_queues();
  if (spares.size() >= kSpareWalks) return;
  // Spares are stored empty but keep their capacity, so a new walk starts with just its own node.
  queue_.clear();
  spares.push_back(std::move(queue_));
}

const Node* Walk::next() {
  if (head_ == queue_.size()) return nullptr;
  const Node* n = queue_[head_++];
  // Children are queued before their parent is returned, so the caller must not release or replace
  // them while the walk goes on.
  n->each_child([&](const Node& c) { queue_.push_back(&c); });
  return n;
}

}  // namespace qv::pyast
