/*
 * Places a path by comparing it with the folder forms stored in the gate: one match, lexical or
 * canonical, puts it in the project, while the runtime needs both. The two-argument overloads test
 * the lexical form first and resolve the canonical one just when the answer still depends on it,
 * then hand over to the three-argument overloads. A missing canonical form counts as no match.
 */
#include "qv-py/worker/audit/gate/arg_paths.h"

#include <algorithm>
#include <cctype>

#include "qv-py/protocol/audit/paths.h"
#include "qv-sys/utf8.h"

namespace qv::code_gate {

std::string rel_text(std::string_view relative) {
  std::string out;
  for (auto part : audit::components(relative)) {
    if (!out.empty()) out += '/';
    out += audit::decode_replace(part);
  }
  return out;
}

std::string suffix(std::string_view path) {
  auto parts = audit::components(path);
  // A path ending in ".." names a folder whose real name is not in the text, so it gets no suffix.
  if (parts.empty() || parts.back() == "..") return {};
  std::string_view name = parts.back();
  if (!sys::is_utf8(name)) return {};
  auto dot = name.find_last_of('.');
  // The dot must follow a stem: "a.b.PYC" gives "pyc", while ".pyc" and "pyc" give "".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string out(name.substr(dot + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_bytecode(std::string_view path) {
  std::string s = suffix(path);
  return s == "pyc" || s == "pyo";
}

bool prefix_read(std::string_view path, std::string_view ending) {
  auto parts = audit::components(path);
  if (parts.empty() || parts.back() == "..") return false;
  std::string_view name = parts.back();
  // The strict size test demands a stem: "x.cpython-311.pyc" passes, the bare ending
  // ".cpython-311.pyc" does not.
  return sys::is_utf8(name) && name.size() > ending.size() && name.ends_with(ending);
}

std::optional<std::string> project_rel(const Gate& gate, std::string_view lexical_path,
                                       const std::optional<std::string>& real) {
  for (const auto& form : gate.project_forms)
    if (auto rel = audit::relative_to(lexical_path, form)) return rel;
  if (real)
    for (const auto& form : gate.project_forms)
      if (auto rel = audit::relative_to(*real, form)) return rel;
  return std::nullopt;
}

std::optional<std::string> project_rel(const Gate& gate, std::string_view lexical_path) {
  // Repeats the first pass of the other overload so that a lexical match costs no file system
  // look-up.
  for (const auto& form : gate.project_forms)
    if (auto rel = audit::relative_to(lexical_path, form)) return rel;
  return project_rel(gate, lexical_path, audit::canonical(lexical_path));
}

std::optional<std::string> in_runtime(const Armed& armed, std::string_view lexical_path,
                                      const std::optional<std::string>& real) {
  if (!audit::under_any(lexical_path, armed.runtime)) return std::nullopt;
  // A link inside a runtime folder that leads out of it fails here, although its text passed.
  if (!real || !audit::under_any(*real, armed.runtime)) return std::nullopt;
  return real;
}

std::optional<std::string> in_runtime(const Armed& armed, std::string_view lexical_path) {
  if (!audit::under_any(lexical_path, armed.runtime)) return std::nullopt;
  return in_runtime(armed, lexical_path, audit::canonical(lexical_path));
}

Refusal foreign(const Gate& gate, std::string_view lexical_path) {
  if (auto rel = project_rel(gate, lexical_path)) return {Refusal::Kind::CodeNotSource, rel_text(*rel), {}, {}};
  return {Refusal::Kind::CodeOutside, audit::decode_replace(lexical_path), {}, {}};
}

}  // namespace qv::code_gate
