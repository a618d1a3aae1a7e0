/*
 * Enlarges a full ring and lends each nested walk its own buffer.
 */
#include "qv-sentinel/analyzer/ring_walk.h"

namespace qv::analyzer {

void NodeRing::grow() {
  std::vector<const pyast::Node*> bigger(buf_.empty() ? 64 : buf_.size() * 2);
  // Copies from the oldest node on, so the queue starts unwrapped at index 0.
  for (std::size_t i = 0; i < size_; ++i) bigger[i] = buf_[(head_ + i) & (buf_.size() - 1)];
  buf_ = std::move(bigger);
  head_ = 0;
}

NodeRing& RingWalks::take() {
  if (depth_ == rings_.size()) rings_.push_back(std::make_unique<NodeRing>());
  NodeRing& r = *rings_[depth_++];
  r.clear();
  return r;
}

}  // namespace qv::analyzer
