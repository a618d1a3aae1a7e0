// The tripwire's rules: which audit events are candidates, and which of them
// reach past what a strategy run needs (the folders a run may read or write).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/protocol/audit/report.h"

namespace qv::audit {

struct Candidate {
  enum class Kind { Open, NativeImport, Compile, Move, List, Hit };
  Kind kind = Kind::Hit;
  Class cls = Class::Open;  // Hit only
  std::string text;         // Hit: its text; NativeImport, Compile: the file name
  std::string event;        // Compile, Move, List: the event name
  Arg first, second, third;  // Open: path, mode, flags; Move: source, target; List: the folder
};

std::optional<Candidate> candidate(std::string_view event, const Args& args);

struct Policy {
  std::vector<std::string> runtime;   // sorted, duplicate-free
  std::vector<std::string> zoneinfo;
  std::optional<std::string> run_folder;
  std::string code_dir;
  std::optional<std::string> pycache;
};

struct State;

// Reads sys.prefix and friends of the live interpreter.
Policy build_policy(const State& state);

struct Hit {
  Class cls;
  std::string text;
};

// None when the candidate passes its path rule.
std::optional<Hit> judge(const Candidate& candidate, const Policy& policy);

}  // namespace qv::audit

namespace qv::excuse {

// Whether an open's mode and flags only read.
bool read_only(const audit::Arg& mode, const audit::Arg& flags);

}  // namespace qv::excuse
