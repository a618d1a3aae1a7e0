// ledger_record::trial_pins — the pinned module hashes of a trial, read from
// its `module_sha256` object.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "qv-journal/store/journal_error.h"
#include "qv-json/value.h"

namespace qv::ledger_record {

// Path to hash, ascending by path; invalid "module_sha256 holds a
// non-string" at the first value that is not a string.
std::expected<std::map<std::string, std::string>, JournalError> trial_pins(const json::Object& pins);

}  // namespace qv::ledger_record
