// ShotLedger: the per-user shots chain. A shot is spent (its spent line) and
// later graded (its graded line); nothing is rewritten, and the state is a
// replay of the chain. Every writer holds the chain's exclusive lock from its
// read to its last anchor write; a spend settles lost shots, checks and
// appends under that one lock, with the caller's planning step inside it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-journal/chains/chain_file.h"
#include "qv-journal/chains/shot_line.h"
#include "qv-journal/chains/shots_state.h"
#include "qv-journal/store/journal_error.h"

namespace qv::shots {

// A finished shot's result, as the confirmation hands it over.
struct Graded {
  Grade grade = Grade::NotSupported;
  bool finished = false;
  bool closed_after_numbers = false;
  std::optional<std::string> reason;
  std::optional<json::Object> numbers;
  std::optional<tested::Raw> raw;
  Seal seal;
};

// The members of a spent line that the caller's planning step decides.
struct SpendPlan {
  std::string slice_id;
  std::string project_hash;
  std::string code_id;
  std::string run_id;
  std::optional<ShotRun> run;
  json::Object costs;
  Level level;
  bool last = false;
  Lease lease;
  std::uint64_t reply_ns = 0;
  std::uint64_t step = 0;
  Origin origin = Origin::harness;
  std::optional<StepPath> path;
};

namespace spend {
struct Spent {
  std::uint64_t shot;
};
struct IdeaUsed {
  std::uint64_t shot;
};
struct FamilyClosed {};
struct FamilyBusy {
  std::uint64_t reply_ns;
};
// The anchor counted shots of these families that the chain no longer
// holds: the idea's own may be among them.
struct ShotsLost {};
template <class Refusal>
struct Refused {
  Refusal refusal;
};
}  // namespace spend

template <class Refusal>
using SpendOutcome = std::variant<spend::Spent, spend::IdeaUsed, spend::FamilyClosed, spend::FamilyBusy,
                                  spend::Refused<Refusal>, spend::ShotsLost>;

template <class Refusal>
using PlanStep = std::function<std::expected<SpendPlan, Refusal>(const Family&)>;

// The graded line of a spent line: a copy with the result and `now` as ts.
ShotLine graded_line(const ShotLine& spent, const Graded& graded, std::uint64_t now);

// More than 300 s past the shot's reply time: long enough that its owner,
// whoever it was, must be gone.
bool past_grace(const Shot& shot, std::uint64_t now);

// Tells whether the owner of an ungraded shot is gone.
using OwnerGone = std::function<bool(const Shot&)>;

class ShotLedger {
 public:
  explicit ShotLedger(ChainFile chain) : chain_(std::move(chain)) {}

  const ChainFile& chain() const { return chain_; }

  std::expected<Shots, JournalError> read() const;
  // Grades every shot whose reply time lies more than 300 s in the past
  // "Not supported" with reason "lease_lost".
  std::expected<void, JournalError> settle_lost(std::uint64_t now) const;
  // Grades "Not supported" with reason "lease_lost", in chain order and one
  // line each, every ungraded shot whose owner is gone; the number settled.
  // Shots settled before a failure stay settled.
  std::expected<std::uint64_t, JournalError> settle_gone(std::uint64_t now, const OwnerGone& gone) const;
  // False when this call appended the graded line; true when a graded line
  // was already there on a damaged chain and only the anchor was marked.
  std::expected<bool, JournalError> grade(std::string_view idea_id, const Graded& graded, std::uint64_t now) const;

  // Settles the shots whose reply time lies more than 300 s in the past first.
  template <class Refusal>
  std::expected<SpendOutcome<Refusal>, JournalError> spend(std::vector<std::string> family_ids,
                                                           const std::string& idea_id, std::uint64_t now,
                                                           std::uint64_t floor,
                                                           const PlanStep<Refusal>& plan) const {
    return spend<Refusal>(std::move(family_ids), idea_id, now, floor,
                          [now](const Shot& s) { return past_grace(s, now); }, plan);
  }

  // Settles first, under the same lock, every ungraded shot whose owner is gone.
  template <class Refusal>
  std::expected<SpendOutcome<Refusal>, JournalError> spend(std::vector<std::string> family_ids,
                                                           const std::string& idea_id, std::uint64_t now,
                                                           std::uint64_t floor, const OwnerGone& gone,
                                                           const PlanStep<Refusal>& plan) const {
    using Outcome = SpendOutcome<Refusal>;
    auto ids = spend_ids(std::move(family_ids), idea_id);
    if (!ids) return std::unexpected(ids.error());
    auto lock = chain_.lock(true);
    if (!lock) return std::unexpected(lock.error());
    if (auto settled = settle_gone_locked(now, gone); !settled) return std::unexpected(settled.error());
    auto chain = chain_.read_locked<ShotLine>();
    if (!chain) return std::unexpected(chain.error());
    const Shots shots = Shots::build(*chain);
    if (const Shot* used = shots.of_idea(idea_id)) return Outcome(spend::IdeaUsed{used->spent.shot});
    const Family family = shots.families(*ids, floor);
    if (family.closed_after_numbers(now)) return Outcome(spend::FamilyClosed{});
    if (auto busy = busy_reply(family, now)) return Outcome(spend::FamilyBusy{*busy});
    // A shot the chain lost may be this idea's: none is spent on a guess.
    if (std::any_of(ids->begin(), ids->end(), [&](const std::string& id) { return shots.lost(id) > 0; }))
      return Outcome(spend::ShotsLost{});
    auto planned = plan(family);
    if (!planned) return Outcome(spend::Refused<Refusal>{std::move(planned.error())});
    auto shot = append_spent(*chain, shots, family, *ids, idea_id, std::move(*planned), now);
    if (!shot) return std::unexpected(shot.error());
    return Outcome(spend::Spent{*shot});
  }

 private:
  static std::expected<std::vector<std::string>, JournalError> spend_ids(std::vector<std::string> ids,
                                                                         const std::string& idea_id);
  static std::optional<std::uint64_t> busy_reply(const Family& family, std::uint64_t now);
  std::expected<void, JournalError> settle_locked(std::uint64_t now) const;
  std::expected<std::uint64_t, JournalError> settle_gone_locked(std::uint64_t now, const OwnerGone& gone) const;
  std::expected<std::uint64_t, JournalError> append_spent(const Chain<ShotLine>& chain, const Shots& shots,
                                                          const Family& family, const std::vector<std::string>& ids,
                                                          const std::string& idea_id, SpendPlan plan,
                                                          std::uint64_t now) const;

  ChainFile chain_;
};

}  // namespace qv::shots
