// The speech recogniser's C library, loaded at run time from the folder the
// set-up installs it in, and kept loaded for the life of the process.
//
// The folder holds the recogniser's libmoonshine.so and the onnxruntime it
// runs on, which the recogniser finds beside itself by its $ORIGIN run path.
// The functions and structures are declared here as the library's own
// bindings give them (its C header is not installed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::speech {

// One utterance of a transcript; only its text is read here.
struct TranscriptLine {
  const char* text;  // UTF-8, or null
  const float* audio_data;
  std::size_t audio_data_count;
  float start_time;
  float duration;
  std::uint64_t id;
  std::int8_t is_complete;
  std::int8_t is_updated;
  std::int8_t is_new;
  std::int8_t has_text_changed;
  std::int8_t have_speakers_changed;
  const void* speaker_spans;
  std::uint64_t speaker_span_count;
  std::uint32_t last_transcription_latency_ms;
  const void* words;
  std::uint64_t word_count;
};
static_assert(sizeof(TranscriptLine) == 88, "the library's transcript_line_t");

// Owned by the transcriber that made it, valid until its next call.
struct Transcript {
  const TranscriptLine* lines;
  std::uint64_t line_count;
};

struct TranscriberOption {
  const char* name;
  const char* value;
};

// The version of the C interface these declarations follow.
inline constexpr std::int32_t kRecogniserInterfaceVersion = 30000;

struct RecogniserLibrary {
  // A transcriber of the model files in the folder, or a negative error.
  std::int32_t (*load_transcriber)(const char* folder, std::uint32_t architecture, const TranscriberOption* options,
                                   std::uint64_t option_count, std::int32_t interface_version);
  // Mono samples at the rate given; 0 on success, else a negative error.
  std::int32_t (*transcribe)(std::int32_t transcriber, const float* samples, std::uint64_t count,
                             std::int32_t sample_rate, std::uint32_t flags, Transcript** transcript);
  void (*free_transcriber)(std::int32_t transcriber);

  // None where the library or one of the functions is missing, or the
  // library cannot load on this computer (it fails, or it kills the process
  // that loads it: it is tried in a child process first).
  static std::optional<RecogniserLibrary> open(const std::string& folder);
};

// Where the set-up installs the recogniser: "speech-recogniser" beside the
// programs' folder, as the Python runtime folder is.
std::string installed_recogniser_folder();

}  // namespace qv::speech
