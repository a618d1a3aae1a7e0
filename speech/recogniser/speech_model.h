// One loaded model of the recogniser: 16 kHz mono samples in, text out.
// The library throws its C++ exceptions through its C functions (a broken
// model file, a failed inference); they stop here and become error values.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "speech/recogniser/model_inventory.h"
#include "speech/recogniser/recogniser_library.h"

namespace qv::speech {

class SpeechModel {
 public:
  // The error is the one line the program writes.
  static std::expected<SpeechModel, std::string> load(const RecogniserLibrary& library, const InstalledModel& model);

  SpeechModel(SpeechModel&& other) noexcept;
  SpeechModel& operator=(SpeechModel&&) = delete;
  ~SpeechModel();

  // The text of one piece, as the model writes it. The piece is not empty.
  std::expected<std::string, std::string> transcribe(std::span<const float> piece);

 private:
  SpeechModel(const RecogniserLibrary& library, int handle) : library_(&library), handle_(handle) {}
  const RecogniserLibrary* library_;
  int handle_;  // -1 once moved from
};

}  // namespace qv::speech
