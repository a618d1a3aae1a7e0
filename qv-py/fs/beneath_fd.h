#pragma once

#include <fcntl.h>

#include "qv-sys/fd.h"

namespace qv::beneath {
using Fd = sys::Fd;
}  // namespace qv::beneath
