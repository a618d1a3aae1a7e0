#include "speech/recogniser/recogniser_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace qv::speech {
namespace {

constexpr const char* kOnnxRuntime = "libonnxruntime.so.1.22.1";
constexpr const char* kRecogniser = "libmoonshine.so";

template <typename Function>
bool bind(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  return out != nullptr;
}

}  // namespace

std::optional<RecogniserLibrary> RecogniserLibrary::open(const std::string& folder) {
  // Neither handle is ever closed: the model processes use the libraries
  // until they end, and so does this one.
  if (dlopen((folder + "/" + kOnnxRuntime).c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) return std::nullopt;
  void* recogniser = dlopen((folder + "/" + kRecogniser).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (recogniser == nullptr) return std::nullopt;
  RecogniserLibrary lib{};
  if (!bind(recogniser, "moonshine_load_model", lib.load_model) ||
      !bind(recogniser, "moonshine_transcribe", lib.transcribe) ||
      !bind(recogniser, "moonshine_free_model", lib.free_model) ||
      !bind(recogniser, "moonshine_free_text", lib.free_text)) {
    return std::nullopt;
  }
  return lib;
}

std::string installed_recogniser_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return (exe.parent_path().parent_path() / "speech-recogniser").string();
}

}  // namespace qv::speech
