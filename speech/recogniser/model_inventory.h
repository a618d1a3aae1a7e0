// The speech models installed on this computer: the recogniser's locales.
//
// A model is a folder below the models folder named "<architecture>-<tag>"
// ("base-en", as the recogniser's package names it): the architecture
// "tiny" or "base", the tag the language (and region) it was trained on, and
// in it "encoder_model.ort", "decoder_model_merged.ort" and "tokenizer.bin".
// A folder missing any of them, or named otherwise, is not a model. An
// English model serves the English locales of kEnglishRegions; any other
// model serves its tag's locale. Where two models serve one locale, the base
// one (the more accurate) is used. Nothing is ever downloaded: a locale is
// supported exactly when a model for it is installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::speech {

// The regions of the English locales one English model serves.
inline constexpr std::string_view kEnglishRegions[] = {"AU", "CA", "GB", "IE", "IN", "NZ", "US", "ZA"};

struct InstalledModel {
  std::string locale;  // BCP-47
  std::string folder;  // holding its three files
  std::uint32_t architecture;  // the recogniser's number for it: 0 tiny, 1 base
};

class ModelInventory {
 public:
  explicit ModelInventory(std::string folder) : folder_(std::move(folder)) {}
  // QUORVEL_SPEECH_MODELS when set, else the models folder of the installed
  // recogniser.
  static ModelInventory system();

  // The recogniser can run only where the models folder exists.
  bool available() const;
  // One per locale, in the order of their locales.
  std::vector<InstalledModel> models() const;
  // The model whose locale is the given identifier's BCP-47 form.
  std::optional<InstalledModel> find(std::string_view identifier) const;

 private:
  std::string folder_;
};

}  // namespace qv::speech
