#pragma once

#include "qv-sys/fd.h"

namespace qv::chain {
using Fd = sys::Fd;
}  // namespace qv::chain
