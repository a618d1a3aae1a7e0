#include "qv-journal/ledger/ledger_session.h"

namespace qv {

std::expected<ledger::Recorded, JournalError> LedgerSession::record(const ledger::TrialInput& trial,
                                                                    const ledger::BoxFacts& box,
                                                                    const RecordOptions& options) {
  auto sha = view_.check();
  if (!sha) return std::unexpected(sha.error());
  if (auto bad = ledger::validate_trial(trial, box, options.idea_id)) return std::unexpected(JournalError::invalid(*bad));
  auto held = store_.lock(true);
  if (!held) return std::unexpected(held.error());
  const std::filesystem::path& folder = store_.folder();

  // Only this session's own writes stand between the folder and its last
  // look: the ledger grew by its lines and its window may have moved, which
  // leaves every identity verdict as it was. A ledger found only by its
  // window is looked for again.
  std::optional<Left> left = std::move(left_);
  left_.reset();
  std::optional<Looked> looked = std::move(looked_);
  looked_.reset();
  const auto marks = ledger::ledger_marks(folder);
  if (left && !(marks && *marks == left->marks)) left.reset();
  if (looked && !(marks && *marks == looked->marks)) looked.reset();

  std::optional<ledger::Found> found;
  if (left && left->found.by_identity) {
    found = left->found;
    last_full_ = false;
  } else {
    last_full_ = !looked;
    if (!looked) {
      auto now = LedgerStore::find_ledger(folder, view_);
      if (!now) return std::unexpected(now.error());
      looked = Looked{{}, std::move(*now)};
    }
    if (!looked->found) return LedgerStore::create(folder, view_, *sha, trial, box, options);
    found = std::move(looked->found);
  }
  if (auto followed = LedgerStore::follow(folder, found->id, view_, &window_); !followed)
    return std::unexpected(followed.error());

  ledger::ScannedFile file;
  if (left && left->found.id == found->id) {
    file = std::move(left->ledger);
  } else {
    auto scanned = LedgerStore::scan_locked(folder, found->id);
    if (!scanned) return std::unexpected(scanned.error());
    file = std::move(*scanned);
  }
  auto recorded = LedgerStore::append_scanned(folder, found->id, file, *sha, ledger::span_of(view_.times), trial, box,
                                              options.idea_id);
  if (!recorded) return recorded;
  remember(*found, std::move(file), *recorded);
  return recorded;
}

std::expected<LedgerSession::Looked, JournalError> LedgerSession::look(const std::filesystem::path& folder,
                                                                      const data_identity::DatasetView& view) {
  // Marked first: a file that changes while it is read has another mark
  // by the time of the recording.
  auto marks = ledger::ledger_marks(folder);
  if (!marks) return std::unexpected(JournalError::invalid("the ledger folder could not be looked at"));
  auto found = LedgerStore::find_ledger(folder, view);
  if (!found) return std::unexpected(found.error());
  return Looked{std::move(*marks), std::move(*found)};
}

void LedgerSession::remember(const ledger::Found& found, ledger::ScannedFile file, const ledger::Recorded& recorded) {
  ledger::Scan& scan = file.scan;
  if (recorded.fresh) {
    // What ledger::scan reads back of the file as the append left it.
    auto line = LedgerLine::parse(recorded.raw);
    if (!line || !line->trial_key) return;
    scan.torn_tail.reset();
    scan.ends_with_newline = true;
    scan.trial_keys.emplace(*line->trial_key, ledger::KeyInfo{recorded.trial_no, recorded.seq});
    scan.lines.push_back({std::move(*line), recorded.hash});
  }
  auto marks = ledger::ledger_marks(store_.folder());
  if (!marks) return;
  const std::string name = found.id + ".jsonl";
  const ledger::FileMark* own = nullptr;
  for (const auto& m : *marks)
    if (m.name == name) own = &m;
  if (!own) return;
  file.size = static_cast<std::size_t>(own->size);
  left_ = Left{std::move(*marks), found, std::move(file)};
}

std::expected<void, JournalError> LedgerSession::link_same_data(std::string_view sha256, const value::Rows& rows,
                                                                const same_data::Ahead* ahead) {
  auto key = data_identity::norm_sha(sha256);
  if (!key) return std::unexpected(key.error());
  const std::filesystem::path family = store_.folder() / (*key + ".fam");
  const std::filesystem::path links = store_.folder() / (*key + ".links");
  if (linked_ && linked_->key == *key) {
    auto f = ledger::mark_of(family);
    auto l = ledger::mark_of(links);
    if (f && l && *f == linked_->family && *l == linked_->links) return {};
  }
  linked_.reset();
  if (auto linked = store_.link_same_data(*key, rows, ahead); !linked) return linked;
  auto f = ledger::mark_of(family);
  auto l = ledger::mark_of(links);
  if (f && l) linked_ = Linked{*key, std::move(*f), std::move(*l)};
  return {};
}

}  // namespace qv
