// Why a speech command failed: the kind decides the exit status, the message
// is the one line written to standard error.
#pragma once

#include <string>

namespace qv::speech {

struct SpeechError {
  enum class Kind { unavailable, unsupported_locale, backend };
  Kind kind;
  std::string message;

  static SpeechError unavailable();
  // The identifier exactly as the caller gave it.
  static SpeechError unsupported_locale(std::string_view identifier);
  // An audio, model or decoding failure, in the recogniser's own words.
  static SpeechError backend(std::string message);

  // 3 unavailable, 2 unsupported locale, 1 anything else.
  int exit_status() const;
};

}  // namespace qv::speech
