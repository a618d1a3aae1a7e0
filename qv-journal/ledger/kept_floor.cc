#include "qv-journal/ledger/kept_floor.h"

#include <sys/stat.h>

#include <algorithm>

#include "qv-journal/ledger/folder_names.h"
#include "qv-journal/ledger/ledger_anchor.h"

namespace qv::forward {

namespace {

namespace fs = std::filesystem;

std::optional<std::vector<ledger::FileMark>> marks_in(const fs::path& folder, bool every_file) {
  auto names = ledger::folder_names(folder);
  if (!names) {
    // A folder not made yet holds nothing the floor read.
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return std::vector<ledger::FileMark>{};
    return std::nullopt;
  }
  std::vector<ledger::FileMark> out;
  for (const std::string& name : *names) {
    if (!every_file && !name.ends_with(".jsonl") && !name.ends_with(".links")) continue;
    auto mark = ledger::mark_of(folder / name);
    if (!mark) return std::nullopt;
    out.push_back(std::move(*mark));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::optional<sys::FileStamp> stamp_of(const fs::path& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return sys::FileStamp::of(st);
}

}  // namespace

std::optional<KeptFloor::Seen> KeptFloor::look_ledgers(const fs::path& ledger_folder) {
  auto ledgers = marks_in(ledger_folder, false);
  auto anchors = marks_in(ledger::anchor_folder(ledger_folder), true);
  if (!ledgers || !anchors) return std::nullopt;
  return Seen{std::move(*ledgers), std::move(*anchors), std::nullopt};
}

std::optional<KeptFloor::Seen> KeptFloor::look(const fs::path& ledger_folder, const fs::path& journal) {
  auto seen = look_ledgers(ledger_folder);
  if (seen) seen->journal = stamp_of(journal);
  return seen;
}

std::expected<KeptFloor, JournalError> KeptFloor::take(const fs::path& project, const fs::path& ledger_folder,
                                                       const std::vector<std::string>& extra,
                                                       std::chrono::nanoseconds lock_wait) {
  KeptFloor out;
  out.project_ = project;
  out.ledger_folder_ = ledger_folder;
  out.journal_file_ = project / ".quorvel" / "journal" / "journal.jsonl";
  out.extra_ = extra;
  out.lock_wait_ = lock_wait;
  if (auto taken = out.retake(); !taken) return std::unexpected(taken.error());
  return out;
}

std::expected<void, JournalError> KeptFloor::retake() {
  stale_ = true;
  // Looked at before and after the count: a file that changed while it was
  // read leaves the floor stale, so that the next use counts again.
  auto before = look(ledger_folder_, journal_file_);
  auto fingerprints = floor_fingerprints(project_, extra_, lock_wait_);
  if (!fingerprints) return std::unexpected(fingerprints.error());
  counted_ = counted_floor(ledger_folder_, *fingerprints);
  auto after = look(ledger_folder_, journal_file_);
  stale_ = !before || !after || *before != *after;
  if (!stale_) seen_ = std::move(*after);
  return {};
}

bool KeptFloor::current() const {
  if (stale_) return false;
  auto now = look(ledger_folder_, journal_file_);
  return now && *now == seen_;
}

void KeptFloor::journal_written(const sys::FileStamp& before, const std::optional<sys::FileStamp>& after) {
  if (stale_ || !after || seen_.journal != before) {
    stale_ = true;
    return;
  }
  seen_.journal = after;
}

bool KeptFloor::made_since(std::string_view id) const {
  const std::string name = std::string(id) + ".jsonl";
  return std::none_of(seen_.ledgers.begin(), seen_.ledgers.end(),
                      [&](const ledger::FileMark& m) { return m.name == name; });
}

bool KeptFloor::follows(std::string_view id) const {
  if (stale_) return false;
  const std::string key(id);
  return counted_.whole.contains(key) || made_since(id);
}

void KeptFloor::add(std::string_view id, std::string_view trial_key) {
  if (!follows(id)) {
    stale_ = true;
    return;
  }
  // A ledger made since the floor was taken holds only the request's own
  // trial lines, on its own data: it counts, and its chain is whole.
  if (made_since(id)) {
    counted_.ledgers.emplace(id);
    counted_.whole.emplace(id);
  }
  if (counted_.keys.emplace(trial_key).second)
    counted_.floor.trials = floor_trials(counted_.keys.size(), counted_.floor.damage);
}

bool KeptFloor::settle() {
  if (stale_) return false;
  auto now = look_ledgers(ledger_folder_);
  if (!now) {
    stale_ = true;
    return false;
  }
  now->journal = seen_.journal;
  seen_ = std::move(*now);
  return true;
}

}  // namespace qv::forward
