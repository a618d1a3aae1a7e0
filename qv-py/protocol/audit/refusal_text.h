// The sentence that tells the user why the code gate refused a file or a new
// Python process: the text of the strategy's PermissionError and the message
// of the run's error alike.
#pragma once

#include <string>
#include <string_view>

namespace qv::code_gate {

// `kind` is one of "code_not_source", "code_outside", "coding_refused",
// "python_child_refused"; `path` is the refused path.
std::string refusal_text(std::string_view kind, const std::string& path);

}  // namespace qv::code_gate
