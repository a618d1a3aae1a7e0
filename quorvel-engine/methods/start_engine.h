// methods::start_engine — the engine with every family's state in it: the
// ground floor's start-up, then the state that families keep in the engine
// and the ground floor only declares (shots, checkpoints, kept reports, the kept data read).
#pragma once

#include <memory>

#include "qv-sys/blocking_pool.h"
#include "quorvel-engine/core/engine.h"

namespace qv::methods {

std::shared_ptr<core::Engine> start_engine(std::shared_ptr<sys::BlockingPool> blocking);

}  // namespace qv::methods
