#include "speech/recogniser/recogniser_library.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qv::speech {
namespace {

constexpr const char* kRecogniser = "libmoonshine.so";

template <typename Function>
bool bind(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  return out != nullptr;
}

std::optional<RecogniserLibrary> load(const std::string& path) {
  void* recogniser = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (recogniser == nullptr) return std::nullopt;
  RecogniserLibrary lib{};
  if (!bind(recogniser, "moonshine_load_transcriber_from_files", lib.load_transcriber) ||
      !bind(recogniser, "moonshine_transcribe_without_streaming", lib.transcribe) ||
      !bind(recogniser, "moonshine_free_transcriber", lib.free_transcriber)) {
    return std::nullopt;
  }
  return lib;
}

// Loading runs the libraries' initialisers, which may use instructions this
// processor lacks and die of SIGILL: a child takes that risk first.
bool loads_in_a_child(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(load(path) ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<RecogniserLibrary> RecogniserLibrary::open(const std::string& folder) {
  // The handle is never closed: the model processes use the library until
  // they end, and so does this one.
  const std::string path = folder + "/" + kRecogniser;
  if (!loads_in_a_child(path)) return std::nullopt;
  return load(path);
}

std::string installed_recogniser_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return (exe.parent_path().parent_path() / "speech-recogniser").string();
}

}  // namespace qv::speech
