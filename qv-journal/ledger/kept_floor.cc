/*
 * Keeps a counted trial floor between uses and counts again only when the fingerprints or the
 * marks of the ledger and anchor files differ. take and check count through recount, while add and
 * settle carry the request's own writes forward without one. Counted keys sit in a sorted shared
 * vector and a set of later additions until keys merges them. Once stale_ is set, only a recount
 * clears it.
 */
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

}  // namespace

std::optional<KeptFloor::Seen> KeptFloor::look(const fs::path& ledger_folder) {
  auto ledgers = marks_in(ledger_folder, false);
  auto anchors = marks_in(ledger::anchor_folder(ledger_folder), true);
  if (!ledgers || !anchors) return std::nullopt;
  return Seen{std::move(*ledgers), std::move(*anchors)};
}

std::expected<KeptFloor, JournalError> KeptFloor::take(const fs::path& project, const fs::path& ledger_folder,
                                                       const std::vector<std::string>& extra,
                                                       std::chrono::nanoseconds lock_wait,
                                                       const std::optional<fs::path>& anchors) {
  KeptFloor out;
  out.project_ = project;
  out.ledger_folder_ = ledger_folder;
  out.extra_ = extra;
  out.lock_wait_ = lock_wait;
  out.anchors_ = anchors;
  auto fingerprints = floor_fingerprints(project, extra, lock_wait, anchors);
  if (!fingerprints) return std::unexpected(fingerprints.error());
  out.fingerprints_ = std::move(*fingerprints);
  out.recount();
  return out;
}

std::expected<void, JournalError> KeptFloor::check() {
  auto fingerprints = floor_fingerprints(project_, extra_, lock_wait_, anchors_);
  if (!fingerprints) return std::unexpected(fingerprints.error());
  // The fingerprints are derived anew on each check because the marks cover only the ledger and
  // anchor folders, not the project.
  if (*fingerprints == fingerprints_ && ledgers_current()) return {};
  fingerprints_ = std::move(*fingerprints);
  recount();
  return {};
}

void KeptFloor::recount() {
  // Looked at before and after the count: a file that changed while it was
  // read leaves the floor stale, so that the next use counts again.
  auto before = look(ledger_folder_);
  counted_ = counted_floor(ledger_folder_, fingerprints_);
  // A new vector, not a refill, so holders of the earlier pointer keep their list unchanged.
  keys_ = std::make_shared<std::vector<std::string>>(std::move(counted_.floor.keys));
  counted_.floor.keys.clear();
  added_.clear();
  auto after = look(ledger_folder_);
  stale_ = !before || !after || *before != *after;
  // When stale, seen_ keeps an older look; ledgers_current and follows test stale_ before relying
  // on it.
  if (!stale_) seen_ = std::move(*after);
}

std::shared_ptr<const std::vector<std::string>> KeptFloor::keys() {
  if (!added_.empty()) {
    // Another holder keeps the keys as they were.
    if (keys_.use_count() > 1) keys_ = std::make_shared<std::vector<std::string>>(*keys_);
    // Marks where the old sorted keys end. With a, d kept and b, c added, only the tail is sorted
    // and the merge gives a, b, c, d, the order counts_key needs for its binary search.
    const auto middle = static_cast<std::ptrdiff_t>(keys_->size());
    keys_->insert(keys_->end(), std::make_move_iterator(added_.begin()), std::make_move_iterator(added_.end()));
    added_.clear();
    std::sort(keys_->begin() + middle, keys_->end());
    std::inplace_merge(keys_->begin(), keys_->begin() + middle, keys_->end());
  }
  return keys_;
}

bool KeptFloor::counts_key(const std::string& key) const {
  return std::binary_search(keys_->begin(), keys_->end(), key) || added_.contains(key);
}

bool KeptFloor::ledgers_current() const {
  if (stale_) return false;
  auto now = look(ledger_folder_);
  return now && *now == seen_;
}

// Judged against the last look, not the disk. Once settle has taken in a new ledger's file this
// turns false, and follows then depends on add having put the id in counted_.whole.
bool KeptFloor::made_since(std::string_view id) const {
  const std::string name = std::string(id) + ".jsonl";
  return std::none_of(seen_.ledgers.begin(), seen_.ledgers.end(),
                      [&](const ledger::FileMark& m) { return m.name == name; });
}

bool KeptFloor::follows(std::string_view id) const {
  if (stale_) return false;
  return counted_.whole.contains(std::string(id)) || made_since(id);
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
  const std::string key(trial_key);
  if (counts_key(key)) return;
  added_.insert(key);
  // The two sizes can be summed because a key enters added_ only when keys_ lacks it, and keys
  // empties added_ after merging.
  counted_.floor.trials = floor_trials(keys_->size() + added_.size(), counted_.floor.damage);
}

// Makes the present files the new baseline without counting. Whatever changed since the last look
// is taken as already counted, so each trial written must have gone through add first.
bool KeptFloor::settle() {
  if (stale_) return false;
  auto now = look(ledger_folder_);
  if (!now) {
    stale_ = true;
    return false;
  }
  seen_ = std::move(*now);
  return true;
}

}  // namespace qv::forward
