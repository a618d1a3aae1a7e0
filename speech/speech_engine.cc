#include "speech/speech_engine.h"

#include <span>

#include "speech/recogniser/audio_file.h"
#include "speech/recogniser/hearing.h"
#include "speech/recogniser/locale_tag.h"
#include "speech/recogniser/pieces.h"
#include "speech/recogniser/model_process.h"

namespace qv::speech {

SpeechBackend SpeechBackend::installed() {
  return {RecogniserLibrary::open(installed_recogniser_folder()), ModelInventory::system()};
}

std::expected<std::vector<std::string>, SpeechError> supported_locales(const SpeechBackend& backend) {
  if (!backend.available()) return std::unexpected(SpeechError::unavailable());
  std::vector<std::string> locales;
  for (const auto& model : backend.inventory.models()) locales.push_back(model.locale);
  return locales;
}

std::expected<std::string, SpeechError> prepare(const SpeechBackend& backend, std::string_view identifier) {
  if (!backend.available()) return std::unexpected(SpeechError::unavailable());
  auto model = backend.inventory.find(identifier);
  if (!model) return std::unexpected(SpeechError::unsupported_locale(identifier));
  return model->locale;
}

std::expected<std::string, SpeechError> transcribe(const SpeechBackend& backend, std::string_view identifier,
                                                   const std::string& audio_path) {
  if (!backend.available()) return std::unexpected(SpeechError::unavailable());
  auto audio = AudioFile::open(audio_path);
  if (!audio) return std::unexpected(SpeechError::backend(audio.error()));
  const auto installed = backend.inventory.find(identifier);
  if (!installed) {
    return std::unexpected(SpeechError::backend("No speech model is installed for " + bcp47(identifier) + "."));
  }
  auto model = ModelProcess::start(*backend.library, *installed);
  if (!model) {
    if (model.error().processor_cannot_run) return std::unexpected(SpeechError::unavailable());
    return std::unexpected(SpeechError::backend(model.error().line));
  }

  const Transcriber hearer = [&model](std::span<const float> samples) { return model->transcribe(samples); };
  std::string transcript;
  std::vector<float> pending;  // read and not yet used up: about a window at most
  for (bool ended = false; !ended;) {
    auto block = audio->next_block();
    if (!block) return std::unexpected(SpeechError::backend(block.error()));
    ended = block->empty();
    pending.insert(pending.end(), block->begin(), block->end());
    while (pending.size() >= kPieceWindow || (ended && !pending.empty())) {
      const Piece piece = next_piece(pending, ended);
      auto text = hear(hearer, pending, piece);
      if (!text) return std::unexpected(SpeechError::backend(text.error()));
      if (!text->empty()) {
        if (!transcript.empty()) transcript += ' ';
        transcript += *text;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(piece.used));
      if (piece.used == 0) break;
    }
  }
  return transcript;
}

}  // namespace qv::speech
