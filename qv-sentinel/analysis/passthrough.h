// Pass-through functions: plain functions that return, unlagged, the result
// of calling one of their parameters (directly, through local aliases or
// through other pass-through functions). Found by a fixpoint over the
// module's plain functions; each pass re-reads only the functions that
// call a name whose record the pass before changed, which gives the same
// records as re-reading them all.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "qv-sentinel/analyzer/callables.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"
#include "qv-sys/cancel.h"

namespace qv::analyzer {

// The parameters, in order, and those whose call result comes back.
struct PassThrough {
  std::vector<std::string> params;
  facts::TextSet through;
  bool operator==(const PassThrough&) const = default;
};

// The plain functions are the module's function definitions in walk order
// without the methods. Stops early, with a partial map, once cancelled.
facts::TextMap<PassThrough> param_passthrough(const Facts& facts, std::span<const pyast::Node* const> plain_functions,
                                              const sys::CancelToken* cancel = nullptr);

// The form the callable tests read: parameter positions and names.
facts::TextMap<PassInfo> pass_infos(const facts::TextMap<PassThrough>& map);

// posonlyargs, args, kwonlyargs.
std::vector<std::string> param_names(const pyast::Node& function);

}  // namespace qv::analyzer
