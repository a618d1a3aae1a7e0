// The speech recogniser's C library, loaded at run time from the folder the
// set-up installs it in, and kept loaded for the life of the process.
//
// The folder holds the recogniser's libmoonshine.so and the onnxruntime it
// runs on. The recogniser names onnxruntime by its soname and carries no
// search path, so onnxruntime is loaded first, by its full path, and the
// recogniser's dependency is then met by the library already loaded. The
// functions are declared here as the library's C interface gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::speech {

struct RecogniserLibrary {
  // A handle of a loaded model, or -1. May throw the library's own C++
  // exceptions (a missing or broken model file).
  int (*load_model)(const char* encoder, const char* decoder, const char* tokenizer, std::int32_t architecture);
  // 16 kHz mono samples; 0 on success, with the text (UTF-8) to free.
  int (*transcribe)(int model, const float* samples, std::size_t count, char** text);
  void (*free_model)(int model);
  void (*free_text)(char* text);

  // None where a library or one of the functions is missing or cannot load.
  static std::optional<RecogniserLibrary> open(const std::string& folder);
};

// Where the set-up installs the recogniser: "speech-recogniser" beside the
// programs' folder, as the Python runtime folder is.
std::string installed_recogniser_folder();

}  // namespace qv::speech
