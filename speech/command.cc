/*
 * Turns an argument list into output text, error text and an exit status, and writes none of them
 * itself. The name and argument count are checked before the backend is asked for; the engine's
 * text or error then goes through one formatter.
 */
#include "speech/command.h"

#include <expected>

#include "qv-json/writer.h"
#include "speech/speech_engine.h"

namespace qv::speech {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ',';
    // The parts "en-GB" and "en-US" give "en-GB,en-US"; an empty list gives an empty string.
    out += part;
  }
  return out;
}

CommandOutcome printed(const std::expected<std::string, SpeechError>& result) {
  if (!result) return {"", result.error().message + "\n", result.error().exit_status()};
  std::string out = "{\"value\":";
  json::write_string(out, *result);
  out += '}';
  return {std::move(out), "", 0};
}

}  // namespace

CommandOutcome run_command(std::span<const std::string_view> args) {
  // An empty list has no args[0] to read; the empty name matches no command and ends in status 64.
  const std::string_view command = args.empty() ? std::string_view() : args[0];
  const bool known = (command == "available" && args.size() == 1) || (command == "prepare" && args.size() == 2) ||
                     (command == "transcribe" && args.size() == 3);
  if (!known) return {"", "Unknown command.\n", 64};
  const auto backend = SpeechBackend::installed();
  if (command == "available") {
    const auto locales = supported_locales(backend);
    if (!locales) return printed(std::unexpected(locales.error()));
    return printed(joined(*locales));
  }
  if (command == "prepare") return printed(prepare(backend, args[1]));
  return printed(transcribe(backend, args[1], std::string(args[2])));
}

}  // namespace qv::speech
