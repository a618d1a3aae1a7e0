// The model, run in a child process that is replaced as its memory grows.
//
// The child keeps the memory the recogniser frees in its heap (about 800 MB
// after a 5 s piece, 870 MB after an 11 s one), and a recogniser may keep
// memory of the pieces it hears, so the model runs in a child that this
// process ends, and replaces with a fresh one, once its resident memory
// passes kChildMemory: a recording of any length is heard in bounded memory,
// at the cost of loading the model again (about half a second) now and then. The child is forked while this process
// has a single thread (onnxruntime starts its threads only when a model is
// loaded, which only children do) and speaks to it over a socket pair: a
// piece's samples in; its text, or the error's one line, out. It ends when
// its socket closes, or with this process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "qv-sys/fd.h"
#include "speech/recogniser/model_inventory.h"
#include "speech/recogniser/recogniser_library.h"

namespace qv::speech {

inline constexpr std::size_t kChildMemory = std::size_t{1} << 30;

// Why no child with the model loaded could start: the one line the program
// writes, and whether the child died of SIGILL while loading, which says
// that this processor cannot run the recogniser at all.
struct StartFailure {
  std::string line;
  bool processor_cannot_run = false;
};

class ModelProcess {
 public:
  // A child with the model loaded.
  static std::expected<ModelProcess, StartFailure> start(const RecogniserLibrary& library, const InstalledModel& model);

  ModelProcess(ModelProcess&& other) noexcept;
  ModelProcess& operator=(ModelProcess&&) = delete;
  ~ModelProcess();

  // The text of one piece, as the model writes it. The piece is not empty.
  std::expected<std::string, std::string> transcribe(std::span<const float> piece);

 private:
  ModelProcess(const RecogniserLibrary& library, InstalledModel model) : library_(&library), model_(std::move(model)) {}
  std::expected<void, StartFailure> spawn();
  // Closes the socket and reaps the child; the child's end, described, when
  // it did not end as asked. Its wait status goes to `wait_status` if given.
  std::string stop(int* wait_status = nullptr);

  const RecogniserLibrary* library_;
  InstalledModel model_;
  sys::Fd socket_;
  pid_t child_ = -1;
};

}  // namespace qv::speech
