#include "speech/recogniser/speech_model.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace qv::speech {

std::expected<SpeechModel, std::string> SpeechModel::load(const RecogniserLibrary& library,
                                                          const InstalledModel& model) {
  int handle = -1;
  try {
    handle = library.load_model(model.encoder.c_str(), model.decoder.c_str(), model.tokenizer.c_str(),
                                model.architecture);
  } catch (...) {
    handle = -1;
  }
  if (handle < 0) return std::unexpected("The speech model for " + model.locale + " could not be loaded.");
  return SpeechModel(library, handle);
}

SpeechModel::SpeechModel(SpeechModel&& other) noexcept
    : library_(other.library_), handle_(std::exchange(other.handle_, -1)) {}

SpeechModel::~SpeechModel() {
  if (handle_ >= 0) library_->free_model(handle_);
}

// The program writes one line: an exception's text is flattened.
std::expected<std::string, std::string> SpeechModel::transcribe(std::span<const float> piece) {
  char* text = nullptr;
  int status = 0;
  std::string why;
  try {
    status = library_->transcribe(handle_, piece.data(), piece.size(), &text);
  } catch (const std::exception& e) {
    why = e.what();
    std::replace_if(why.begin(), why.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  } catch (...) {
    why = "an unknown exception";
  }
  const std::unique_ptr<char, void (*)(char*)> owned(text, library_->free_text);
  if (!why.empty()) return std::unexpected("The speech recogniser failed: " + why);
  if (status != 0) return std::unexpected("The speech recogniser failed with error " + std::to_string(status) + ".");
  return std::string(text != nullptr ? text : "");
}

}  // namespace qv::speech
