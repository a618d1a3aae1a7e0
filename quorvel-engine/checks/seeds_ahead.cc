#include "quorvel-engine/checks/seeds_ahead.h"

#include <utility>

#include "qv-sys/blocking_pool.h"
#include "quorvel-engine/checks/hash_seeds.h"

namespace qv::checks::determinism {

std::expected<std::vector<std::uint32_t>, NotVerified> take_hash_seeds(warm::WarmPool* warm, std::size_t k) {
  if (warm) {
    if (std::vector<std::uint32_t> kept = warm->take_ahead(k); kept.size() == k) return kept;
  }
  return draw_hash_seeds(k);
}

void seeds_ahead(core::Engine& engine, std::size_t full_runs) {
  // With one worker at a time, nothing starts beside a run, zygotes neither.
  if (!engine.warm || !engine.blocking || !engine.workers || engine.workers->cores() <= 1) return;
  if (engine.warm->kept_ahead() >= full_runs + 1) return;
  auto seeds = draw_hash_seeds(full_runs + 1);
  // Failing, the check draws its own and says why it cannot.
  if (!seeds || !engine.warm->keep_ahead(*seeds)) return;
  // The first full run's seed, the one after the replay's, is the cut runs'
  // too: its zygotes start ahead with the others.
  if (seeds->size() > 1) engine.warm->expect_seed((*seeds)[1]);
  (void)engine.blocking->spawn([warm = engine.warm, seeds = std::move(*seeds)] { warm->start_seeded(seeds); });
}

}  // namespace qv::checks::determinism
