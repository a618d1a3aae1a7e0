// The three speech operations over the installed recogniser. Stateless; the
// inventory says which models there are.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "speech/recogniser/model_inventory.h"
#include "speech/speech_error.h"

namespace qv::speech {

// BCP-47 identifiers of the installed locales.
std::expected<std::vector<std::string>, SpeechError> supported_locales(const ModelInventory& inventory);

// The installed locale matching the identifier, in BCP-47 form. Its model is
// already installed, or it is not supported: nothing is downloaded.
std::expected<std::string, SpeechError> prepare(const ModelInventory& inventory, std::string_view identifier);

// The transcript of the audio file: each utterance's final text trimmed,
// empty ones dropped, joined by one blank. The locale is not matched against
// the supported list (that is `prepare`'s job): one without a model fails as
// the recogniser does.
std::expected<std::string, SpeechError> transcribe(const ModelInventory& inventory, std::string_view identifier,
                                                   const std::string& audio_path);

}  // namespace qv::speech
