/*
 * Runs each ledger operation as one round under the chain's lock: read the chain, replay it into
 * Shots, decide from that state, then append a line or mark the anchor. The ledger keeps no state
 * between calls, so a decision rests on what was read under the lock in force. Public calls take
 * the lock themselves; the functions ending in _locked, and append_spent, need a caller that
 * already holds it exclusively.
 */
#include "qv-journal/chains/shot_ledger.h"

#include <algorithm>
#include <limits>

#include "qv-journal/chains/line_text.h"
#include "qv-sys/saturating.h"

namespace qv::shots {

namespace {

constexpr std::uint64_t kLostAfterNs = 300'000'000'000;

using sys::saturating_add;

void mark_closed(Anchor& anchor, const ShotLine& spent) {
  for (const auto& id : spent.family_ids) anchor.marks.insert("closed:" + id);
}

}  // namespace

bool past_grace(const Shot& shot, std::uint64_t now) {
  // The sum saturates, so a reply time near the top of the range cannot wrap to a small number and
  // make a fresh shot look lost. With a reply at 1,000 s the shot is still within grace at 1,300 s
  // and past it one nanosecond later.
  return saturating_add(shot.spent.reply_ns, kLostAfterNs) < now;
}

ShotLine graded_line(const ShotLine& spent, const Graded& graded, std::uint64_t now) {
  // Starts from a full copy because the replay reports a graded line whose spent members differ
  // from its spent line.
  ShotLine line = spent;
  line.status = Status::graded;
  line.grade = graded.grade;
  line.finished = graded.finished;
  line.closed_after_numbers = graded.closed_after_numbers;
  line.reason = graded.reason;
  line.numbers = graded.numbers;
  line.raw = graded.raw;
  line.seal = graded.seal;
  line.ts = now;
  return line;
}

std::expected<Shots, JournalError> ShotLedger::read() const {
  std::optional<Chain<ShotLine>> chain;
  {
    // The lock covers the read alone; the replay works on the chain held in memory after the lock
    // is released.
    auto lock = chain_.lock(false);
    if (!lock) return std::unexpected(lock.error());
    auto read = chain_.read_locked<ShotLine>();
    if (!read) return std::unexpected(read.error());
    chain = std::move(*read);
  }
  return Shots::build(*chain);
}

std::expected<void, JournalError> ShotLedger::settle_lost(std::uint64_t now) const {
  auto lock = chain_.lock(true);
  if (!lock) return std::unexpected(lock.error());
  return settle_locked(now);
}

std::expected<void, JournalError> ShotLedger::settle_locked(std::uint64_t now) const {
  auto settled = settle_gone_locked(now, [now](const Shot& s) { return past_grace(s, now); });
  if (!settled) return std::unexpected(settled.error());
  return {};
}

std::expected<std::uint64_t, JournalError> ShotLedger::settle_gone(std::uint64_t now, const OwnerGone& gone) const {
  auto lock = chain_.lock(true);
  if (!lock) return std::unexpected(lock.error());
  return settle_gone_locked(now, gone);
}

std::expected<std::uint64_t, JournalError> ShotLedger::settle_gone_locked(std::uint64_t now,
                                                                          const OwnerGone& gone) const {
  const Graded lost{.grade = Grade::NotSupported,
                    .finished = false,
                    .closed_after_numbers = false,
                    .reason = "lease_lost",
                    .numbers = std::nullopt,
                    .raw = tested::Raw{},
                    .seal = Seal{SealLevel::not_sealed, {}}};
  // Each turn reads the chain again, so every append builds on a chain that includes the line
  // before it. Two lost shots take three reads and two appends, and the result is 2. `gone` runs
  // with the exclusive lock held.
  for (std::uint64_t settled = 0;; ++settled) {
    auto chain = chain_.read_locked<ShotLine>();
    if (!chain) return std::unexpected(chain.error());
    const Shots shots = Shots::build(*chain);
    auto pending = std::find_if(shots.shots.begin(), shots.shots.end(),
                                [&](const Shot& s) { return !s.graded && gone(s); });
    if (pending == shots.shots.end()) return settled;
    if (auto appended = chain_.append(*chain, graded_line(pending->spent, lost, now)); !appended)
      return std::unexpected(appended.error());
  }
}

std::expected<bool, JournalError> ShotLedger::grade(std::string_view idea_id, const Graded& graded,
                                                    std::uint64_t now) const {
  auto lock = chain_.lock(true);
  if (!lock) return std::unexpected(lock.error());
  auto chain = chain_.read_locked<ShotLine>();
  if (!chain) return std::unexpected(chain.error());
  const Shots shots = Shots::build(*chain);
  const Shot* shot = shots.of_idea(idea_id);
  if (shot == nullptr) return std::unexpected(JournalError::invalid("no such shot"));
  if (shot->graded) {
    // A second grade is an error on a sound chain. On one with problems the line found may not be
    // this ledger's, so the closing marks go straight to the anchor; a reason already in `broken`
    // is kept.
    if (shots.problems.empty()) return std::unexpected(JournalError::invalid("the shot is graded already"));
    Anchor anchor = chain_.readable_anchor(*chain);
    if (!anchor.broken) anchor.broken = "a graded line Quorvel did not write";
    if (graded.closed_after_numbers) mark_closed(anchor, shot->spent);
    if (auto written = chain_.write_anchor(anchor); !written) return std::unexpected(written.error());
    return true;
  }
  ShotLine line = graded_line(shot->spent, graded, now);
  // Stops an early grade from being written for a padded shot: with a reply at 100, 99 is refused
  // and 100 accepted. Grades that are for good, such as a cancellation, may come earlier.
  if (!line.for_good() && shot->spent.padded != false && now < shot->spent.reply_ns)
    return std::unexpected(JournalError::invalid("a shot is graded at its reply time, not before"));
  auto edit = [&](Anchor& anchor) {
    if (graded.closed_after_numbers) mark_closed(anchor, shot->spent);
  };
  if (auto appended = chain_.append(*chain, std::move(line), edit); !appended)
    return std::unexpected(appended.error());
  return false;
}

std::expected<std::vector<std::string>, JournalError> ShotLedger::spend_ids(std::vector<std::string> ids,
                                                                            const std::string& idea_id) {
  std::sort(ids.begin(), ids.end());
  // unique drops only neighbouring duplicates, hence the sort. The limit of 64 applies afterwards:
  // 70 ids with 10 repeats pass as 60.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const bool sound = !ids.empty() && ids.size() <= 64 && is_lower_hex(idea_id, 32) &&
                     std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return is_lower_hex(id, 32); });
  if (!sound)
    return std::unexpected(
        JournalError::invalid("a shot has 1 to 64 families; family and idea ids are 32 hex digits"));
  return ids;
}

std::optional<std::uint64_t> ShotLedger::busy_reply(const Family& family, std::uint64_t now) {
  // Reports the first busy shot in chain order, which need not be the one with the earliest or
  // latest reply. A graded shot still counts as busy until its grade is visible.
  for (const Shot* s : family.shots)
    if (!s->graded || s->visible_ns() > now) return s->spent.reply_ns;
  return std::nullopt;
}

std::expected<std::uint64_t, JournalError> ShotLedger::append_spent(const Chain<ShotLine>& chain, const Shots& shots,
                                                                    const Family& family,
                                                                    const std::vector<std::string>& ids,
                                                                    const std::string& idea_id, SpendPlan plan,
                                                                    std::uint64_t now) const {
  if (plan.reply_ns < now) return std::unexpected(JournalError::invalid("the reply time is in the past"));
  ShotLine line;
  line.status = Status::spent;
  line.family_ids = ids;
  line.idea_id = idea_id;
  // The family's count may include the caller's floor, while `reached` below asks for each id's
  // own count with floor 0. Three shots and a floor of 7 give shot number 8, but the anchor is
  // handed 4, so a floor never leaks into it.
  line.shot = family.count + 1;
  line.slice_id = std::move(plan.slice_id);
  line.project_hash = std::move(plan.project_hash);
  line.code_id = std::move(plan.code_id);
  line.run_id = std::move(plan.run_id);
  line.run = std::move(plan.run);
  line.costs = std::move(plan.costs);
  line.level = plan.level;
  line.last = plan.last;
  line.lease = plan.lease;
  line.reply_ns = plan.reply_ns;
  line.step = plan.step;
  line.origin = plan.origin;
  line.path = plan.path;
  line.padded = plan.origin == Origin::harness;
  line.v = line.run ? 2 : 1;
  line.ts = now;

  std::vector<std::pair<std::string, std::uint64_t>> reached;
  for (const auto& id : ids) reached.emplace_back(id, shots.families({id}, 0).count + 1);
  auto edit = [&reached](Anchor& anchor) {
    for (const auto& [id, n] : reached) anchor.raise(id, n);
  };
  // Taken before the line is moved into the append.
  const std::uint64_t shot = line.shot;
  if (auto appended = chain_.append(chain, std::move(line), edit); !appended) return std::unexpected(appended.error());
  return shot;
}

}  // namespace qv::shots
