// The speech models installed on this computer: the recogniser's locales.
//
// A model is a folder below the models folder named after its locale
// ("en-us"), laid out as Debian's pocketsphinx models are: the acoustic model
// in a folder of the same name, the language model "<name>.lm.bin" and the
// dictionary "cmudict-<name>.dict". A folder missing any of them is not a
// locale. Nothing is ever downloaded: a locale is supported exactly when its
// model is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::speech {

struct InstalledModel {
  std::string locale;  // BCP-47
  std::string acoustic_model;
  std::string language_model;
  std::string dictionary;
};

class ModelInventory {
 public:
  explicit ModelInventory(std::string folder) : folder_(std::move(folder)) {}
  // QUORVEL_SPEECH_MODELS when set, else the folder the model packages
  // install into.
  static ModelInventory system();

  // The recogniser can run only where the models folder exists.
  bool available() const;
  // In the order of their locales.
  std::vector<InstalledModel> models() const;
  // The model whose locale is the given identifier's BCP-47 form.
  std::optional<InstalledModel> find(std::string_view identifier) const;

 private:
  std::string folder_;
};

}  // namespace qv::speech
