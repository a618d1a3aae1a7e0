// What one confirm request asks for, shared read-only by every job of the
// request and by the shot it spends: the idea, its recorded run and that
// run's strategy file, with the request's trust values as they came.
#pragma once

#include <string>

#include "quorvel-engine/core/trust.h"

namespace qv::confirm {

struct ConfirmParams {
  std::string idea_id;  // 32 lowercase hex digits
  std::string run_id;   // 32 lowercase hex digits
  std::string file;     // the strategy file, project-relative, ending in .py
  // root, caller, expected_sha256, module_sha256, confirm_stated_cost,
  // slice_market and runtime_outside_project, unchanged.
  trust::Trust trust;
};

}  // namespace qv::confirm
