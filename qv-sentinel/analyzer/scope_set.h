// A set of names shared between a scope's taint and the copies its nested
// scopes start from. A copy reads through to the contents it was made from
// and keeps only its own additions in a layer on top, so a nested scope's
// first write no longer copies the module's whole set. Asking for the set
// as a whole (get, iteration, erase) flattens the layers into one, built as
// a copy of the layer below with the additions inserted in their order:
// the same set, bucket for bucket, that copying on the first write gave.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv-sentinel/facts/record.h"

namespace qv::analyzer {

class ScopeSet {
 public:
  ScopeSet() = default;
  ScopeSet(std::initializer_list<std::string> items) {
    for (const auto& s : items) insert(s);
  }

  bool contains(std::string_view name) const {
    for (const Layer* l = top_.get(); l; l = l->below.get())
      if (l->items.contains(name)) return true;
    return false;
  }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  bool empty() const { return !top_ || top_->size == 0; }
  std::size_t size() const { return top_ ? top_->size : 0; }

  // True when the name is new.
  bool insert(std::string_view name) {
    if (contains(name)) return false;
    Layer& l = own_layer();
    l.items.emplace(name);
    if (l.below) l.order.emplace_back(name);
    ++l.size;
    return true;
  }
  bool emplace(std::string_view name) { return insert(name); }
  void erase(std::string_view name) {
    if (!contains(name)) return;
    flatten();
    Layer& l = own_layer();
    l.items.erase(l.items.find(name));
    --l.size;
  }

  const facts::TextSet& get() const {
    if (!top_) return nothing();
    flatten();
    return top_->items;
  }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }

 private:
  struct Layer {
    std::shared_ptr<const Layer> below;
    facts::TextSet items;            // this layer's additions
    std::vector<std::string> order;  // the same in the order they came, over a layer below
    std::size_t size = 0;            // names in this layer and those below
    std::size_t depth = 1;
  };
  // Flattening copies the layers below; past this many a write copies them
  // instead of adding a layer, so a lookup never passes more.
  static constexpr std::size_t kMaxDepth = 16;

  // Mutable so that flattening, which keeps the contents, can serve reads.
  mutable std::shared_ptr<Layer> top_;

  // The layer this copy alone writes to: a new one over contents shared
  // with another copy.
  Layer& own_layer() {
    if (!top_) {
      top_ = std::make_shared<Layer>();
    } else if (top_.use_count() > 1) {
      auto l = std::make_shared<Layer>();
      l->size = top_->size;
      l->depth = top_->depth + 1;
      l->below = std::move(top_);
      top_ = std::move(l);
      if (top_->depth > kMaxDepth) flatten();
    }
    return *top_;
  }

  void flatten() const {
    if (!top_->below) return;
    auto flat = std::make_shared<Layer>();
    flat_into(*top_, *flat);
    flat->size = top_->size;
    top_ = std::move(flat);
  }

  static void flat_into(const Layer& l, Layer& out) {
    if (!l.below) {
      out.items = l.items;
      return;
    }
    flat_into(*l.below, out);
    for (const auto& s : l.order) out.items.insert(s);
  }

  static const facts::TextSet& nothing() {
    static const facts::TextSet e;
    return e;
  }
};

}  // namespace qv::analyzer
