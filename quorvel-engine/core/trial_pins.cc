/*
 * Builds the sorted map one member at a time, so a bad value late in the object discards the pins
 * already read.
 */
#include "quorvel-engine/core/trial_pins.h"

namespace qv::ledger_record {

std::expected<std::map<std::string, std::string>, JournalError> trial_pins(const json::Object& pins) {
  std::map<std::string, std::string> out;
  for (const auto& [path, hash] : pins) {
    if (!hash.is_string()) return std::unexpected(JournalError::invalid("module_sha256 holds a non-string"));
    // emplace keeps the first hash of a repeated path.
    out.emplace(path, hash.as_string());
  }
  return out;
}

}  // namespace qv::ledger_record
