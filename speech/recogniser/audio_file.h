// An audio file read as the model hears it: mono 16 kHz samples in [-1, 1].
// Any format libsndfile reads; channels are averaged and the rate converted
// on the way. Refuses what is not a regular file (a FIFO cannot hang the run).
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv::speech {

inline constexpr int kModelSampleRate = 16000;

class AudioFile {
 public:
  // The error is one line: what failed and why.
  static std::expected<AudioFile, std::string> open(const std::string& path);

  AudioFile(AudioFile&&) noexcept;
  AudioFile& operator=(AudioFile&&) noexcept;
  ~AudioFile();

  // The next samples; an empty block once the file is done.
  std::expected<std::span<const float>, std::string> next_block();

 private:
  struct State;
  explicit AudioFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::speech
