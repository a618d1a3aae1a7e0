// One locale's recogniser: pocketsphinx with an installed model, fed 16 kHz
// samples. Its voice activity detection splits the audio into utterances;
// each utterance that ends gives one final result (possibly empty).
// pocketsphinx's own log is silenced: the program writes one line at most.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "speech/recogniser/model_inventory.h"

struct ps_decoder_s;

namespace qv::speech {

using FinalResult = std::function<void(std::string_view text)>;

class Decoder {
 public:
  static std::expected<Decoder, std::string> load(const InstalledModel& model);

  std::expected<void, std::string> feed(std::span<const std::int16_t> samples, const FinalResult& on_final);
  // Ends the last utterance; no samples may follow.
  std::expected<void, std::string> finish(const FinalResult& on_final);

 private:
  struct Free {
    void operator()(ps_decoder_s* ps) const;
  };
  explicit Decoder(std::unique_ptr<ps_decoder_s, Free> ps) : ps_(std::move(ps)) {}
  std::expected<void, std::string> end_utterance(const FinalResult& on_final);

  std::unique_ptr<ps_decoder_s, Free> ps_;
  bool in_utterance_ = false;  // speech heard since the utterance started
};

}  // namespace qv::speech
