// Where the gate places a path: in the project, in the runtime, or foreign.
// Its paths come from the event readers of audit/arg.h.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/worker/audit/gate/gate.h"

namespace qv::code_gate {

// Components of a relative path joined by "/", names decoded with replacement.
std::string rel_text(std::string_view relative);

// Lowercase text after the last dot of the last component ("" when none).
std::string suffix(std::string_view path);
bool is_bytecode(std::string_view path);

// Whether the last component is a UTF-8 name longer than the bytecode tree's
// ending ("." + cache tag + ".pyc") and ending with it.
bool prefix_read(std::string_view path, std::string_view ending);

// The path relative to the first project form that holds its lexical form;
// failing that, its canonical form.
std::optional<std::string> project_rel(const Gate& gate, std::string_view lexical_path);
std::optional<std::string> project_rel(const Gate& gate, std::string_view lexical_path,
                                       const std::optional<std::string>& real);

// The canonical form when the lexical form and it both lie in the runtime;
// `real` is the canonical form when the caller has it already.
std::optional<std::string> in_runtime(const Armed& armed, std::string_view lexical_path);
std::optional<std::string> in_runtime(const Armed& armed, std::string_view lexical_path,
                                      const std::optional<std::string>& real);

// "code_not_source" with the relative text inside the project, else
// "code_outside" with the lexical path.
Refusal foreign(const Gate& gate, std::string_view lexical_path);

}  // namespace qv::code_gate
