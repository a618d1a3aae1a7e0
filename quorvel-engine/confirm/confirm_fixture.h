// Shared pieces of the confirm tests: a throwaway home with its vault, the
// vault's shots chain and a project's ideas chain, written through the
// chains' own writers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/chains/chain_fixture.h"
#include "qv-journal/chains/idea_log.h"
#include "qv-journal/chains/shot_ledger.h"
#include "qv-journal/vault/vault_fixture.h"

namespace qv::testing {

inline constexpr std::uint64_t kSecond = 1'000'000'000;

inline std::string family(int n) { return id32(2000 + n); }

class ConfirmHome : public VaultHome {
 protected:
  void SetUp() override {
    VaultHome::SetUp();
    vault_.emplace(open_vault());
    auto ledger = vault_->shots();
    ASSERT_TRUE(ledger.has_value());
    ledger_.emplace(std::move(*ledger));
    std::filesystem::create_directories(project());
  }
  std::filesystem::path project() const { return tmp_.path() / "project"; }
  const vault::Vault& vault() const { return *vault_; }
  const shots::ShotLedger& ledger() const { return *ledger_; }

  // Spends idea n's shot on the families; the plan's defaults are a sound
  // harness shot of another process.
  void spend(int idea, std::vector<std::string> families, std::uint64_t now, std::uint64_t reply_ns,
             shots::Lease lease = {42, 0}, json::Object costs = {{"commission_bps", 5}, {"source", "stated"}},
             std::optional<shots::ShotRun> run = std::nullopt) const {
    const shots::ShotLine base = sample_spent(idea);
    shots::PlanStep<std::string> plan = [&](const shots::Family&) -> std::expected<shots::SpendPlan, std::string> {
      return shots::SpendPlan{base.slice_id, base.project_hash, base.code_id, base.run_id, run, costs, base.level,
                              false, lease, reply_ns, base.step, shots::Origin::harness, base.path};
    };
    auto out = ledger().spend<std::string>(std::move(families), id32(idea), now, 0, plan);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    ASSERT_TRUE(std::holds_alternative<shots::spend::Spent>(*out)) << out->index();
  }
  void grade(int idea, shots::Grade grade, std::uint64_t now, std::optional<std::string> reason = std::nullopt,
             std::optional<shots::tested::Raw> raw = std::nullopt) const {
    shots::Graded g;
    g.grade = grade;
    g.finished = true;
    g.reason = std::move(reason);
    g.raw = raw ? *raw : shots::tested::Raw{};
    // This build seals nothing, so no shot grades Confirmed.
    g.seal = {shots::SealLevel::not_sealed, {"headless"}};
    auto graded = ledger().grade(id32(idea), g, now);
    ASSERT_TRUE(graded.has_value()) << graded.error().display();
  }
  shots::Shots shots() const {
    auto s = ledger().read();
    EXPECT_TRUE(s.has_value());
    return s ? std::move(*s) : shots::Shots{};
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = file_text(ledger().chain().path());
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    return out;
  }

 private:
  std::optional<vault::Vault> vault_;
  std::optional<shots::ShotLedger> ledger_;
};

// A ConfirmHome whose clock stands 60 s after kIdeasNow, with the project's
// ideas chain and a slice record on family 1 (1000 tail bars of 252 a year).
inline constexpr std::uint64_t kIdeasNow = 1'800'000'000 * kSecond;

class IdeasHome : public ConfirmHome {
 protected:
  void SetUp() override {
    ConfirmHome::SetUp();
    os_.set_now(std::chrono::system_clock::time_point(std::chrono::nanoseconds(kIdeasNow + 60 * kSecond)));
    auto log = vault::Vault::ideas(project());
    ASSERT_TRUE(log.has_value());
    log_.emplace(std::move(*log));
    slice_ = sample_record(id32(1001));
    slice_.family_ids = {family(1)};
    slice_.tail_bars = 1000;
    slice_.periods_per_year = 252;
  }

  std::optional<ideas::IdeaLog> log_;
  vault::SliceRecord slice_;
};

}  // namespace qv::testing
