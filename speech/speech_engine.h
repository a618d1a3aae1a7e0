// The three speech operations over the installed recogniser. Stateless; the
// backend says what is installed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/recogniser/model_inventory.h"
#include "speech/recogniser/recogniser_library.h"
#include "speech/speech_error.h"

namespace qv::speech {

struct SpeechBackend {
  std::optional<RecogniserLibrary> library;  // absent where it cannot be loaded
  ModelInventory inventory;

  // The installed recogniser and the models of ModelInventory::system().
  static SpeechBackend installed();
  // Transcription can run: the library loads and the models folder exists.
  bool available() const { return library.has_value() && inventory.available(); }
};

// BCP-47 identifiers of the installed locales.
std::expected<std::vector<std::string>, SpeechError> supported_locales(const SpeechBackend& backend);

// The installed locale matching the identifier, in BCP-47 form. Its model is
// already installed, or it is not supported: nothing is downloaded.
std::expected<std::string, SpeechError> prepare(const SpeechBackend& backend, std::string_view identifier);

// The transcript of the audio file: the file cut into pieces the model takes
// (recogniser/pieces.h), each piece's text trimmed, empty ones dropped,
// joined by one blank. The locale is not matched against the supported list
// (that is `prepare`'s job): one without a model fails as the recogniser does.
std::expected<std::string, SpeechError> transcribe(const SpeechBackend& backend, std::string_view identifier,
                                                   const std::string& audio_path);

}  // namespace qv::speech
