// Whether a process start would run Python: directly, through env, or in the
// command text given to a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::code_gate {

// The word that shows Python would run, or nothing.
std::optional<std::string> python_start(const std::vector<std::string>& programs,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& interpreters);

// By name (python, python3.11, pythonw, PYTHON3.EXE, ...) or by resolving to
// one of the interpreters.
bool is_interpreter(std::string_view path, const std::vector<std::string>& interpreters);

// The first word of a command text that names an interpreter.
std::optional<std::string> command_starts_python(std::string_view command,
                                                 const std::vector<std::string>& interpreters);

}  // namespace qv::code_gate
