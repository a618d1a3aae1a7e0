// Allocation lowering: an allocation tree as a flat program of node
// functions numbered in pre-order (a node before its children, so the root is
// 0 and every child id is larger than its parent's), with the series they
// read registered once. Only the `if` conditions depend on the target.
// Never fails on a description validation accepted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv-export/common/registry.h"
#include "qv-export/common/syntax.h"
#include "qv-strategy/ir.h"

namespace qv::exporter::common {

struct ScoreEntry {
  double weight = 0;
  std::string normalize;
  std::int64_t offset = 0;
  std::vector<std::string> series;  // one per child
};

struct NodeFn {
  std::size_t id = 0;
  std::string label;  // the node's path: root, root.children[0], root.then, ...
  std::string kind;   // asset, equal, specified, inverse_vol, vol, if, filter
  std::vector<std::size_t> kids;
  std::size_t asset = 0;
  std::vector<double> weights;
  std::vector<std::string> vol_series;
  std::string cond;
  std::size_t then_id = 0;
  std::optional<std::size_t> else_id;
  std::vector<std::string> by_series;
  std::int64_t by_offset = 0;
  std::vector<ScoreEntry> scores;
  bool top = false;
  std::int64_t count = 0;
};

struct AllocProgram {
  std::vector<SeriesSpec> series;
  std::vector<std::string> universe;
  std::vector<std::string> data_tickers;
  std::vector<NodeFn> fns;
  std::string mode;  // bar, weekly, monthly, or every
  std::int64_t every = 1;
  std::int64_t cash = -1;
  const ir::AllocationStrategy* strategy = nullptr;
};

AllocProgram lower_alloc(const ir::AllocationStrategy& s, const Syntax& syntax);

}  // namespace qv::exporter::common
