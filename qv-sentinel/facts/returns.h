// Evidence about what a computation works on: whether an expression names
// returns or profit-and-loss data, and whether it scales by an annualising
// factor such as the square root of 252.
#pragma once

#include "qv-sentinel/pyast.h"

namespace qv::facts {

bool returns_evidence(const pyast::Node& expr);
bool has_annualizer(const pyast::Node& expr);

}  // namespace qv::facts
