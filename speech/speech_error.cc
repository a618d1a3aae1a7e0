/*
 * Builds the three kinds of speech failure, each paired with its message, and turns a kind into
 * the process exit status.
 */
#include "speech/speech_error.h"

namespace qv::speech {

SpeechError SpeechError::unavailable() {
  return {Kind::unavailable, "Speech transcription is not available."};
}

SpeechError SpeechError::unsupported_locale(std::string_view identifier) {
  return {Kind::unsupported_locale, "Locale not supported: " + std::string(identifier)};
}

SpeechError SpeechError::backend(std::string message) { return {Kind::backend, std::move(message)}; }

int SpeechError::exit_status() const {
  switch (kind) {
    case Kind::unavailable: return 3;
    case Kind::unsupported_locale: return 2;
    case Kind::backend: return 1;
  }
  // Reached only when kind holds a value outside the enumerators, which then counts like backend.
  return 1;
}

}  // namespace qv::speech
