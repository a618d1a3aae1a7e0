#include "speech/speech_engine.h"

#include "speech/recogniser/audio_file.h"
#include "speech/recogniser/decoder.h"
#include "speech/recogniser/locale_tag.h"

namespace qv::speech {
namespace {

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::expected<std::vector<std::string>, SpeechError> supported_locales(const ModelInventory& inventory) {
  if (!inventory.available()) return std::unexpected(SpeechError::unavailable());
  std::vector<std::string> locales;
  for (const auto& model : inventory.models()) locales.push_back(model.locale);
  return locales;
}

std::expected<std::string, SpeechError> prepare(const ModelInventory& inventory, std::string_view identifier) {
  if (!inventory.available()) return std::unexpected(SpeechError::unavailable());
  auto model = inventory.find(identifier);
  if (!model) return std::unexpected(SpeechError::unsupported_locale(identifier));
  return model->locale;
}

std::expected<std::string, SpeechError> transcribe(const ModelInventory& inventory, std::string_view identifier,
                                                   const std::string& audio_path) {
  if (!inventory.available()) return std::unexpected(SpeechError::unavailable());
  auto audio = AudioFile::open(audio_path);
  if (!audio) return std::unexpected(SpeechError::backend(audio.error()));
  const auto model = inventory.find(identifier);
  if (!model) return std::unexpected(SpeechError::backend("No speech model is installed for " + bcp47(identifier) + "."));
  auto decoder = Decoder::load(*model);
  if (!decoder) return std::unexpected(SpeechError::backend(decoder.error()));

  std::string transcript;
  const FinalResult collect = [&transcript](std::string_view text) {
    const auto kept = trimmed(text);
    if (kept.empty()) return;
    if (!transcript.empty()) transcript += ' ';
    transcript += kept;
  };
  for (;;) {
    auto block = audio->next_block();
    if (!block) return std::unexpected(SpeechError::backend(block.error()));
    if (block->empty()) break;
    if (auto fed = decoder->feed(*block, collect); !fed) return std::unexpected(SpeechError::backend(fed.error()));
  }
  if (auto done = decoder->finish(collect); !done) return std::unexpected(SpeechError::backend(done.error()));
  return transcript;
}

}  // namespace qv::speech
