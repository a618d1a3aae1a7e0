// Steps that Python would have stopped with an exception: the number and
// text routines set the thread's raised flag instead of failing, and a
// guarded step is dropped when it set it.
#pragma once

#include <optional>
#include <type_traits>

#include "qv-sentinel/num.h"

namespace qv::exc {

// Runs the step with the flag cleared; none when the step raised. The flag
// is clear again afterwards, so a raise never leaks into the next step.
template <class Step>
auto guarded(Step&& step) -> std::optional<std::invoke_result_t<Step>> {
  num::set_raised(false);
  auto result = step();
  bool raised = num::raised();
  num::set_raised(false);
  if (raised) return std::nullopt;
  return result;
}

}  // namespace qv::exc
