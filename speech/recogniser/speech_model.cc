#include "speech/recogniser/speech_model.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "speech/recogniser/trimmed.h"

namespace qv::speech {
namespace {

constexpr std::int32_t kSampleRate = 16000;

// The pieces are cut here already, each one utterance with its lead and
// trail of quiet: the library's own voice detection, which would cut them
// again, hears every sample as speech.
constexpr TranscriberOption kOptions[] = {{"vad_threshold", "0"}};

}  // namespace

std::expected<SpeechModel, std::string> SpeechModel::load(const RecogniserLibrary& library,
                                                          const InstalledModel& model) {
  std::int32_t handle = -1;
  try {
    handle = library.load_transcriber(model.folder.c_str(), model.architecture, kOptions, std::size(kOptions),
                                      kRecogniserInterfaceVersion);
  } catch (...) {
    handle = -1;
  }
  if (handle < 0) return std::unexpected("The speech model for " + model.locale + " could not be loaded.");
  return SpeechModel(library, handle);
}

SpeechModel::SpeechModel(SpeechModel&& other) noexcept
    : library_(other.library_), handle_(std::exchange(other.handle_, -1)) {}

SpeechModel::~SpeechModel() {
  if (handle_ >= 0) library_->free_transcriber(handle_);
}

// The program writes one line: an exception's text is flattened. The
// library may find more than one utterance in a piece: their texts, trimmed,
// are joined by one blank.
std::expected<std::string, std::string> SpeechModel::transcribe(std::span<const float> piece) {
  Transcript* transcript = nullptr;
  std::int32_t status = 0;
  std::string why;
  try {
    status = library_->transcribe(handle_, piece.data(), piece.size(), kSampleRate, 0, &transcript);
  } catch (const std::exception& e) {
    why = e.what();
    std::replace_if(why.begin(), why.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  } catch (...) {
    why = "an unknown exception";
  }
  if (!why.empty()) return std::unexpected("The speech recogniser failed: " + why);
  if (status != 0) return std::unexpected("The speech recogniser failed with error " + std::to_string(status) + ".");
  std::string text;
  for (std::uint64_t i = 0; transcript != nullptr && i < transcript->line_count; ++i) {
    const char* line = transcript->lines[i].text;
    const std::string said = trimmed(line != nullptr ? line : "");
    if (said.empty()) continue;
    if (!text.empty()) text += ' ';
    text += said;
  }
  return text;
}

}  // namespace qv::speech
