#include "quorvel-engine/methods/start_engine.h"

#include "quorvel-engine/core/leftovers.h"
#include "quorvel-engine/confirm/shot_task.h"
#include "quorvel-engine/data/kept_load.h"
#include "quorvel-engine/lab/kept_reports.h"
#include "quorvel-engine/project/checkpoint_table.h"

namespace qv::methods {

std::shared_ptr<core::Engine> start_engine(std::shared_ptr<sys::BlockingPool> blocking) {
  auto engine = core::Engine::start(std::move(blocking));
  engine->shots = std::make_shared<shot_task::ShotState>();
  engine->checkpoints = std::make_shared<checkpoint::Transactions>();
  engine->reports = std::make_shared<lab::Reports>();
  engine->kept_load = std::make_shared<lab::KeptLoad>();
  leftovers::sweep_at_start(engine->anchors_dir);
  return engine;
}

}  // namespace qv::methods
