/*
 * Chooses the user's sentence by an exact match on the kind.
 */
#include "qv-py/protocol/audit/refusal_text.h"

namespace qv::code_gate {

std::string refusal_text(std::string_view kind, const std::string& path) {
  if (kind == "code_not_source")
    return path + " is not a .py file, so Quorvel did not load it. Move it out of this project, and add its .py "
                  "source if you have one.";
  if (kind == "code_outside")
    return path + " is outside this project, so Quorvel did not load it. Copy the .py code into this project and "
                  "load it from there, then run again.";
  if (kind == "coding_refused")
    return path + " is not plain UTF-8 text, so Quorvel did not load it. Save it as UTF-8 with no coding line, then "
                  "run again.";
  // The sentence is about the process, so `path` is not used here.
  if (kind == "python_child_refused")
    return "Your strategy tried to start a new Python process, so Quorvel did not start it. Run the work in this "
           "one process, or use threads, then run again.";
  // An unknown kind is no error: the caller gets the bare path back, without any explanation.
  return path;
}

}  // namespace qv::code_gate
