// The elements of a column-wise concatenation whose rows are aligned by
// position: data whose index was erased, and raw arrays cut at a known head
// offset. The QN023 check compares their offsets.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

struct OffsetCandidate {
  const pyast::Node* element;
  HeadOffset offset;
  std::string_view label;  // "erased" or "stripped"
};

// Yields the candidates among the elements, in order; the others are passed
// over.
class OffsetCandidates {
 public:
  OffsetCandidates(const Facts& facts, std::span<const pyast::NodePtr> elements) : facts_(facts), elements_(elements) {}
  std::optional<OffsetCandidate> next();

 private:
  const Facts& facts_;
  std::span<const pyast::NodePtr> elements_;
  std::size_t at_ = 0;
};

}  // namespace qv::analyzer
