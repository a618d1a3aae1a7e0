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
  std::vector<std::optional<Answer>> out(trials.size());
  floors_after_.assign(trials.size(), std::nullopt);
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
  auto held = store_.lock(true);
  if (!held) return fail_open(held.error());
  const std::filesystem::path& folder = store_.folder();
  // Anything that changed the counted files since the floor last saw them
  // (this request's own links included) is counted again, before any line.
  if (floor_ && !floor_->ledgers_current()) floor_->recount();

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
  std::size_t next = 0;  // the first valid trial not yet written
  if (left && left->found.by_identity) {
    found = left->found;
    last_full_ = false;
  } else {
    last_full_ = !looked;
    if (!looked) {
      auto now = LedgerStore::find_ledger(folder, view_);
      if (!now) return fail_open(now.error());
      looked = Looked{{}, std::move(*now)};
    }
    if (!looked->found) {
      // A new ledger, made with the first trial; the rest go on it.
      Answer made = LedgerStore::create(folder, view_, *sha, valid[0].input, valid[0].box, options);
      if (!made) return fail_open(made.error());
      move_floor(trials, std::span(where).first(1), std::span(&made, 1));
      found = ledger::Found{made->ledger, true};
      out[where[0]] = std::move(made);
      if (valid.size() == 1) {
        // The next recording takes the new ledger as it now stands, as
        // finding it again would.
        if (auto scanned = LedgerStore::scan_locked(folder, found->id)) remember(*found, std::move(*scanned));
        return answers();
      }
      next = 1;
    } else {
      found = std::move(looked->found);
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
  // One write for all of them when the floor moves by their keys alone.
  const bool together = !floor_ || floor_->follows(found->id);
  bool written = false;
  while (next < valid.size()) {
    const std::size_t count = together ? valid.size() - next : 1;
    auto recorded = LedgerStore::append_all_scanned(folder, found->id, file, *sha, ledger::span_of(view_.times),
                                                    std::span(valid).subspan(next, count), options.idea_id);
    move_floor(trials, std::span(where).subspan(next, count), recorded);
    for (std::size_t i = 0; i < count; ++i) {
      written = written || (recorded[i] && recorded[i]->fresh);
      out[where[next + i]] = std::move(recorded[i]);
    }
    next += count;
  }
  if (written || std::all_of(out.begin(), out.end(), [](const auto& a) { return a && *a; }))
    remember(*found, std::move(file));
  return answers();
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

void LedgerSession::move_floor(std::span<const ledger::Trial> trials, std::span<const std::size_t> at,
                               std::span<const Answer> answers) {
  if (!floor_) return;
  std::optional<std::string> ledger;
  bool failed = false;
  for (const Answer& a : answers) {
    if (a && a->fresh) ledger = a->ledger;
    failed = failed || !a;
  }
  if (ledger && !floor_->follows(*ledger)) {
    // Written alone: counted again, as after any other recording.
    floor_->recount();
    floors_after_[at.front()] = floor_->trials();
    return;
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i] && answers[i]->fresh) floor_->add(*ledger, trials[at[i]].input.trial_key);
    floors_after_[at[i]] = floor_->trials();
  }
  // A failed write may have left part of a line: the next use counts again.
  if (failed) floor_->drop();
  else if (ledger && !floor_->settle())
    for (std::size_t i : at) floors_after_[i].reset();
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

std::optional<std::string> LedgerSession::next_ledger() const {
  if (!left_ || !left_->found.by_identity) return std::nullopt;
  const auto marks = ledger::ledger_marks(store_.folder());
  if (!marks || *marks != left_->marks) return std::nullopt;
  return left_->found.id;
}

bool LedgerSession::links_current(std::string_view sha256) const {
  auto key = data_identity::norm_sha(sha256);
  if (!key || !linked_ || linked_->key != *key) return false;
  auto f = ledger::mark_of(store_.folder() / (*key + ".fam"));
  auto l = ledger::mark_of(store_.folder() / (*key + ".links"));
  return f && l && *f == linked_->family && *l == linked_->links;
}

std::expected<void, JournalError> LedgerSession::link_same_data(std::string_view sha256, const value::Rows& rows,
                                                                const same_data::Ahead* ahead) {
  auto key = data_identity::norm_sha(sha256);
  if (!key) return std::unexpected(key.error());
  if (links_current(*key)) return {};
  const std::filesystem::path family = store_.folder() / (*key + ".fam");
  const std::filesystem::path links = store_.folder() / (*key + ".links");
  linked_.reset();
  if (auto linked = store_.link_same_data(*key, rows, ahead); !linked) return linked;
  auto f = ledger::mark_of(family);
  auto l = ledger::mark_of(links);
  if (f && l) linked_ = Linked{*key, std::move(*f), std::move(*l)};
  return {};
}

}  // namespace qv
