// quorvel-speech: one command, one JSON object on standard output.
#include <cstdio>
#include <string_view>
#include <vector>

#include "speech/command.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto outcome = qv::speech::run_command(args);
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  return outcome.status;
}
