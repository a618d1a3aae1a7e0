// JournalEntry: one run as the journal records it, and its members as the
// ten leading members of a run line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-json/pyjson.h"

namespace qv {

struct JournalEntry {
  std::string run_id;
  double ts = 0;  // seconds since the epoch
  std::string file;
  std::string code_hash;
  std::string structure_hash;
  pyjson::Object params;  // in the caller's order
  std::optional<std::string> data_fingerprint;
  double periods_per_year = 0;
  std::uint64_t n_obs = 0;
  std::vector<std::pair<std::string, double>> metrics;

  // run_id, ts, file, code_hash, structure_hash, params, data_fingerprint,
  // periods_per_year, n_obs, metrics, in that order.
  pyjson::Object to_items() const;
  // The entry of exactly these members in any order (metrics optional), or
  // nothing when one is missing, unknown or of the wrong kind.
  static std::optional<JournalEntry> from_items(pyjson::Object items);
};

}  // namespace qv
