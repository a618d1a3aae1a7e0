// The seed and the plan of a held run: every set of one held request runs
// with the same seed (from the slice and the code without its parameters),
// and a confirmation's grown series is planned from one placed run's time so
// that it fits the 1800 s budget.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "qv-json/value.h"
#include "quorvel-engine/core/code_identity.h"

namespace qv::step_runner {

using Pins = std::map<std::string, std::string>;

// The first 8 hex digits of sha256(held key "\n" code id), with the params
// left out when `rule` is set.
std::expected<std::uint32_t, code_identity::IdentityError> held_seed(bool rule, const std::string& held_key,
                                                                     const std::string& entry,
                                                                     const json::Object& params, const Pins& pins);

struct RecordIds {
  std::string code_id;
  std::uint32_t seed = 0;
};

// A recorded run's identities; its stored params tell the seed rule
// (`_lab_seed_rule` 2).
std::expected<RecordIds, code_identity::IdentityError> record_ids(const json::Object& stored_params,
                                                                  const std::string& held_key,
                                                                  const std::string& entry,
                                                                  const json::Object& params, const Pins& pins);

struct Growth {
  double exponent = 1.0;
  std::uint64_t symbols = 0;  // k
  std::uint64_t rows = 0;     // R
};

struct Plan {
  std::uint64_t step = 1;
  std::uint64_t runs = 0;
  std::uint16_t reply_after_s = 0;
  double estimated_s = 0;
};

Plan plan_grown(double run_s, std::uint64_t visible_bars, std::uint64_t tail_bars, const Growth& growth);

}  // namespace qv::step_runner
