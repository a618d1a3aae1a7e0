// How the engine starts its worker: its own program and `--worker`. Fenced
// runs pass the program to bubblewrap and in JSON, so it is UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace qv::protocol {

struct WorkerCommand {
  std::string program;
  std::vector<std::string> args;
};

}  // namespace qv::protocol
