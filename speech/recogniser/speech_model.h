// One loaded model of the recogniser: 16 kHz mono samples in, text out.
// Any C++ exception the library lets through its C functions (a broken model
// file, a failed inference) stops here and becomes an error value.
#pragma once

#include <cstdint>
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
  SpeechModel(const RecogniserLibrary& library, std::int32_t handle) : library_(&library), handle_(handle) {}
  const RecogniserLibrary* library_;
  std::int32_t handle_;  // -1 once moved from
};

}  // namespace qv::speech
