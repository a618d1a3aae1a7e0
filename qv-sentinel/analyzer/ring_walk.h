// Breadth-first walks (the order of Python's ast.walk) for the rule checks,
// over ring buffers kept between calls: a walk allocates only when it meets
// a wider tree than any before. A walk started while another runs takes the
// next buffer, so checks may walk inside a walk.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

// A first-in first-out queue of nodes in a power-of-two ring.
class NodeRing {
 public:
  void clear() { head_ = size_ = 0; }
  bool empty() const { return size_ == 0; }
  void push(const pyast::Node* n) {
    if (size_ == buf_.size()) grow();
    buf_[(head_ + size_) & (buf_.size() - 1)] = n;
    ++size_;
  }
  const pyast::Node* pop() {
    const pyast::Node* n = buf_[head_];
    head_ = (head_ + 1) & (buf_.size() - 1);
    --size_;
    return n;
  }

 private:
  std::vector<const pyast::Node*> buf_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;

  void grow();
};

class RingWalks {
 public:
  // The first node of start's walk (start itself first) for which f holds.
  template <class F>
  const pyast::Node* find(const pyast::Node& start, F&& f) {
    Lease lease(*this);
    NodeRing& q = lease.ring;
    q.push(&start);
    while (!q.empty()) {
      const pyast::Node* n = q.pop();
      if (f(*n)) return n;
      n->each_child([&](const pyast::Node& c) { q.push(&c); });
    }
    return nullptr;
  }
  template <class F>
  bool any(const pyast::Node& start, F&& f) {
    return find(start, f) != nullptr;
  }
  template <class F>
  void each(const pyast::Node& start, F&& f) {
    find(start, [&](const pyast::Node& n) {
      f(n);
      return false;
    });
  }

 private:
  std::vector<std::unique_ptr<NodeRing>> rings_;
  std::size_t depth_ = 0;

  struct Lease {
    RingWalks& owner;
    NodeRing& ring;
    explicit Lease(RingWalks& w) : owner(w), ring(w.take()) {}
    ~Lease() { --owner.depth_; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
  };
  NodeRing& take();
};

}  // namespace qv::analyzer
