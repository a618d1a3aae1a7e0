// The frames of some symbols of a dataset, for panels of the visible
// symbols only.
#pragma once

#include <span>
#include <string>

#include "qv-data/frame/frame.h"

namespace qv::confirm {

struct VisibleRows {
  // A copy keeping only the frames of these symbols, in the dataset's order.
  static Dataset only(std::span<const std::string> symbols, const Dataset& dataset);
};

}  // namespace qv::confirm
