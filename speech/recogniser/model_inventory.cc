/*
 * Lists the usable models below one folder, as one entry per locale. models scans the folder,
 * checks each subfolder's name and files, then sorts the entries and drops the spare ones; find
 * searches that list. Nothing is cached, so each call sees the disk as it is then.
 */
#include "speech/recogniser/model_inventory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "speech/recogniser/locale_tag.h"
#include "speech/recogniser/recogniser_library.h"

namespace qv::speech {
namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  // With the error_code the check does not throw; a path that cannot be examined counts as no
  // folder.
  return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<std::string> locales_of(const std::string& tag) {
  const std::string locale = bcp47(tag);
  // Only the bare "en" is spread over the regions; "en_gb" stays the one locale "en-GB".
  if (locale != "en") return {locale};
  std::vector<std::string> english;
  for (const auto region : kEnglishRegions) english.push_back("en-" + std::string(region));
  return english;
}

// The models of one folder, one per locale it serves.
void add_models_in(const fs::path& dir, std::vector<InstalledModel>& found) {
  const std::string name = dir.filename().string();
  // The first dash splits the name, so "base-pt-br" gives "base" and "pt-br". "base" and "base-"
  // have no tag and are passed over.
  const auto dash = name.find('-');
  if (dash == std::string::npos || dash + 1 == name.size()) return;
  const std::string architecture = name.substr(0, dash);
  if (architecture != "tiny" && architecture != "base") return;
  for (const char* file : {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"}) {
    if (!is_regular(dir / file)) return;
  }
  for (auto& locale : locales_of(name.substr(dash + 1))) {
    found.push_back({std::move(locale), dir.string(), architecture == "base" ? 1u : 0u});
  }
}

}  // namespace

ModelInventory ModelInventory::system() {
  const char* over = std::getenv("QUORVEL_SPEECH_MODELS");
  // A variable that is set but empty counts as unset.
  if (over != nullptr && *over != '\0') return ModelInventory(over);
  return ModelInventory(installed_recogniser_folder() + "/models");
}

bool ModelInventory::available() const { return is_folder(folder_); }

std::vector<InstalledModel> ModelInventory::models() const {
  std::vector<InstalledModel> found;
  std::error_code ec;
  // An error while stepping ends the scan and keeps the models found so far; a folder that cannot
  // be opened gives an empty list.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_folder(it->path())) add_models_in(it->path(), found);
  }
  // By locale, the base model first; then one per locale ("base-pt-br" and
  // "base-pt_BR" name one locale too).
  const auto order = [](const auto& a, const auto& b) {
    if (a.locale != b.locale) return a.locale < b.locale;
    // The higher number comes first, which puts base (1) before tiny (0). The folder name settles
    // what is left, so the choice does not hang on the order of the directory.
    if (a.architecture != b.architecture) return a.architecture > b.architecture;
    return a.folder < b.folder;
  };
  std::sort(found.begin(), found.end(), order);
  const auto same = [](const auto& a, const auto& b) { return a.locale == b.locale; };
  // unique keeps the first of neighbours with equal locales, so it relies on the sort: with
  // "tiny-en" and "base-en" both giving "en-US", the base entry stays.
  found.erase(std::unique(found.begin(), found.end(), same), found.end());
  return found;
}

std::optional<InstalledModel> ModelInventory::find(std::string_view identifier) const {
  const std::string wanted = bcp47(identifier);
  // The loop keeps the temporary list alive, and the match can be moved out of it because nothing
  // else uses it.
  for (auto& model : models()) {
    if (model.locale == wanted) return std::move(model);
  }
  return std::nullopt;
}

}  // namespace qv::speech
