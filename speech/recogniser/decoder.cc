/*
 * Drives a pocketsphinx decoder from the voice activity it reports. load leaves an utterance
 * started; feed passes samples on and, once speech turns to silence, ends the utterance, reports
 * its text and starts the next; finish closes the last one. in_utterance_ tells the pause after
 * speech from silence before it.
 */
#include "speech/recogniser/decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdio>
#include <cstdlib>

namespace qv::speech {
namespace {

// pocketsphinx ends the process on some broken models (its fatal errors call
// exit), past any error value: the run's one line is still written.
const std::string* loading_locale = nullptr;

// Runs at every normal exit, but writes only when the exit came from inside ps_init, the one call
// during which loading_locale is set.
void report_fatal_load() {
  if (loading_locale == nullptr) return;
  const std::string line = "The speech model for " + *loading_locale + " could not be loaded.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void Decoder::Free::operator()(ps_decoder_s* ps) const { ps_free(ps); }

std::expected<Decoder, std::string> Decoder::load(const InstalledModel& model) {
  err_set_logfp(nullptr);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic_model.c_str(), "-lm",
                                 model.language_model.c_str(), "-dict", model.dictionary.c_str(), nullptr);
  if (config == nullptr) return std::unexpected("The speech model for " + model.locale + " is not usable.");
  // The static registers the handler once per process, however many models are loaded. If that
  // fails, the pointer stays null.
  static const bool hooked = std::atexit(report_fatal_load) == 0;
  loading_locale = hooked ? &model.locale : nullptr;
  std::unique_ptr<ps_decoder_s, Free> ps(ps_init(config));
  // Cleared at once: the pointer refers to the caller's model, which may be gone by the time the
  // process exits.
  loading_locale = nullptr;
  cmd_ln_free_r(config);  // the decoder holds its own reference
  if (!ps) return std::unexpected("The speech model for " + model.locale + " could not be loaded.");
  if (ps_start_utt(ps.get()) < 0) return std::unexpected(std::string("The speech recogniser could not start."));
  return Decoder(std::move(ps));
}

std::expected<void, std::string> Decoder::end_utterance(const FinalResult& on_final) {
  if (ps_end_utt(ps_.get()) < 0) return std::unexpected(std::string("The speech recogniser failed."));
  const char* hyp = ps_get_hyp(ps_.get(), nullptr);
  // pocketsphinx gives null when it has no hypothesis, and a string_view may not be built from
  // null.
  on_final(hyp != nullptr ? hyp : "");
  in_utterance_ = false;
  return {};
}

std::expected<void, std::string> Decoder::feed(std::span<const std::int16_t> samples, const FinalResult& on_final) {
  // The two FALSE flags ask for the search to run now and say that these samples are not a whole
  // utterance.
  if (ps_process_raw(ps_.get(), samples.data(), samples.size(), FALSE, FALSE) < 0) {
    return std::unexpected(std::string("The speech recogniser failed."));
  }
  const bool speech = ps_get_in_speech(ps_.get()) != 0;
  // For blocks of silence, speech, speech, silence, the flag is set at the second and the
  // utterance ends at the fourth.
  if (speech) in_utterance_ = true;
  if (!speech && in_utterance_) {
    if (auto ended = end_utterance(on_final); !ended) return ended;
    if (ps_start_utt(ps_.get()) < 0) return std::unexpected(std::string("The speech recogniser failed."));
  }
  return {};
}

std::expected<void, std::string> Decoder::finish(const FinalResult& on_final) {
  if (in_utterance_) return end_utterance(on_final);
  // No text is reported here, and the result is ignored as there is nothing to lose.
  ps_end_utt(ps_.get());  // only silence since the last utterance
  return {};
}

}  // namespace qv::speech
