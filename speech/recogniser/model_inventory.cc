#include "speech/recogniser/model_inventory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "speech/recogniser/locale_tag.h"

namespace qv::speech {
namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<InstalledModel> model_in(const fs::path& dir) {
  const std::string name = dir.filename().string();
  const fs::path acoustic = dir / name;
  const fs::path lm = dir / (name + ".lm.bin");
  const fs::path dict = dir / ("cmudict-" + name + ".dict");
  if (!is_regular(acoustic / "mdef") || !is_regular(lm) || !is_regular(dict)) return std::nullopt;
  return InstalledModel{bcp47(name), acoustic.string(), lm.string(), dict.string()};
}

}  // namespace

ModelInventory ModelInventory::system() {
  const char* over = std::getenv("QUORVEL_SPEECH_MODELS");
  return ModelInventory(over != nullptr && *over != '\0' ? over : QV_SPEECH_MODELS);
}

bool ModelInventory::available() const { return is_folder(folder_); }

std::vector<InstalledModel> ModelInventory::models() const {
  std::vector<InstalledModel> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_folder(it->path())) continue;
    if (auto model = model_in(it->path())) found.push_back(std::move(*model));
  }
  const auto by_locale = [](const auto& a, const auto& b) { return a.locale < b.locale; };
  std::stable_sort(found.begin(), found.end(), by_locale);
  // "en-us" and "en_US" name one locale: it is listed once.
  const auto same = [](const auto& a, const auto& b) { return a.locale == b.locale; };
  found.erase(std::unique(found.begin(), found.end(), same), found.end());
  return found;
}

std::optional<InstalledModel> ModelInventory::find(std::string_view identifier) const {
  const std::string wanted = bcp47(identifier);
  for (auto& model : models()) {
    if (model.locale == wanted) return std::move(model);
  }
  return std::nullopt;
}

}  // namespace qv::speech
