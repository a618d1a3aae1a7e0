// The command line of quorvel-speech: "available", "prepare <locale>",
// "transcribe <locale> <audio file>". A success is one compact JSON object
// {"value": text} on standard output with no line end after it, status 0; a
// failure is one line on standard error and nothing on standard output:
// status 64 for a command it does not know (or the wrong number of
// arguments), else the error's own status.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qv::speech {

struct CommandOutcome {
  std::string out;
  std::string err;
  int status;
};

CommandOutcome run_command(std::span<const std::string_view> args);

}  // namespace qv::speech
