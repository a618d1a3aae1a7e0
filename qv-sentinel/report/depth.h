// How deep a converted tree is, measured without recursion: the structural
// depth (the module counts 1; a node with an operator or context field one
// more) and the right-chain depth (runs of unary operands, ** right
// operands, lambda bodies and conditional else branches, which CPython's
// compiler descends into recursively).
#pragma once

#include <cstdint>

#include "qv-sentinel/pyast.h"

namespace qv::report {

struct Depth {
  std::uint64_t structural = 0;
  std::uint64_t chain = 0;
};

Depth py_depth(const pyast::Node& module);

}  // namespace qv::report
