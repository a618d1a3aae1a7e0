#include "qv-journal/ledger/ledger_session.h"

namespace qv {

std::expected<ledger::Recorded, JournalError> LedgerSession::record(const ledger::TrialInput& trial,
                                                                    const ledger::BoxFacts& box,
                                                                    const RecordOptions& options) {
  const ledger::Trial one{trial, box};
  return std::move(record_all(std::span(&one, 1), options).front());
}

std::vector<std::expected<ledger::Recorded, JournalError>> LedgerSession::record_all(
    std::span<const ledger::Trial> trials, const RecordOptions& options) {
  using Answer = std::expected<ledger::Recorded, JournalError>;
  std::vector<std::optional<Answer>> out(trials.size());
  auto answers = [&out] {
    std::vector<Answer> all;
    for (auto& a : out) all.push_back(std::move(*a));
    return all;
  };
  auto fail_open = [&](const JournalError& e) {
    for (auto& a : out)
      if (!a) a = std::unexpected(e);
    return answers();
  };
  auto sha = view_.check();
  if (!sha) return fail_open(sha.error());
  std::vector<ledger::Trial> valid;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    if (auto bad = ledger::validate_trial(trials[i].input, trials[i].box, options.idea_id)) {
      out[i] = std::unexpected(JournalError::invalid(*bad));
      continue;
    }
    valid.push_back(trials[i]);
    where.push_back(i);
  }
  if (valid.empty()) return answers();
  floors_after_.clear();
  auto held = store_.lock(true);
  if (!held) return fail_open(held.error());
  const std::filesystem::path& folder = store_.folder();
  if (floor_ && !floor_->current()) floor_.reset();

  // Only this session's own writes stand between the folder and its last
  // look: the ledger grew by its lines and its window may have moved, which
  // leaves every identity verdict as it was. A ledger found only by its
  // window is looked for again.
  std::optional<Left> left = std::move(left_);
  left_.reset();
  const auto marks = ledger::ledger_marks(folder);
  if (left && !(marks && *marks == left->marks)) left.reset();
  last_full_ = !left || !left->found.by_identity;

  std::optional<ledger::Found> found;
  std::size_t from = 0;
  if (!last_full_) {
    found = left->found;
  } else {
    auto looked = LedgerStore::find_ledger(folder, view_);
    if (!looked) return fail_open(looked.error());
    if (!*looked) {
      // A new ledger, made with the first trial; the rest go on it.
      out[where[0]] = LedgerStore::create(folder, view_, *sha, valid[0].input, valid[0].box, options);
      if (!*out[where[0]]) return fail_open(out[where[0]]->error());
      if (valid.size() == 1) {
        keep_floor_on(trials, out);
        return answers();
      }
      from = 1;
      found = ledger::Found{(*out[where[0]])->ledger, true};
    } else {
      found = std::move(*looked);
    }
  }
  if (auto followed = LedgerStore::follow(folder, found->id, view_, &window_); !followed)
    return fail_open(followed.error());

  ledger::ScannedFile file;
  if (left && left->found.id == found->id) {
    file = std::move(left->ledger);
  } else {
    auto scanned = LedgerStore::scan_locked(folder, found->id);
    if (!scanned) return fail_open(scanned.error());
    file = std::move(*scanned);
  }
  auto recorded = LedgerStore::append_all_scanned(folder, found->id, file, *sha, ledger::span_of(view_.times),
                                                  std::span(valid).subspan(from), options.idea_id);
  bool written = false;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    written = written || (recorded[i] && recorded[i]->fresh);
    out[where[from + i]] = std::move(recorded[i]);
  }
  if (written || std::all_of(out.begin(), out.end(), [](const auto& a) { return a && *a; }))
    remember(*found, std::move(file));
  keep_floor_on(trials, out);
  return answers();
}

void LedgerSession::keep_floor_on(std::span<const ledger::Trial> trials,
                                  const std::vector<std::optional<std::expected<ledger::Recorded, JournalError>>>& out) {
  if (!floor_) return;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    const auto& a = out[i];
    if (a && *a && (*a)->fresh) floor_->add((*a)->ledger, trials[i].input.trial_key);
    floors_after_.push_back(floor_->trials());
  }
  if (!floor_->settle()) {
    floor_.reset();
    floors_after_.clear();
  }
}

void LedgerSession::remember(const ledger::Found& found, ledger::ScannedFile file) {
  auto marks = ledger::ledger_marks(store_.folder());
  if (!marks) return;
  const std::string name = found.id + ".jsonl";
  const ledger::FileMark* own = nullptr;
  for (const auto& m : *marks)
    if (m.name == name) own = &m;
  if (!own) return;
  // The file as the session left it must be the file as it now stands.
  if (static_cast<std::size_t>(own->size) != file.size) return;
  left_ = Left{std::move(*marks), found, std::move(file)};
}

std::expected<void, JournalError> LedgerSession::link_same_data(std::string_view sha256, const value::Rows& rows) {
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
  if (auto linked = store_.link_same_data(*key, rows); !linked) return linked;
  auto f = ledger::mark_of(family);
  auto l = ledger::mark_of(links);
  if (f && l) linked_ = Linked{*key, std::move(*f), std::move(*l)};
  return {};
}

}  // namespace qv
