// The keys and hashes that tie a journal line to its run: parameter keys,
// trial keys, returns hashes and run metrics, each the same text or number
// that Python computes from the same definitions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/journal_error.h"
#include "qv-journal/journal/returns.h"
#include "qv-json/pyjson.h"

namespace qv {

namespace chain {

// An Int whose text is an optional "+" and decimal digits that fit 64 bits.
std::optional<std::uint64_t> as_u64(const pyjson::PyJson& v);

// The first key that repeats within one object, looking into nested values
// depth first.
std::optional<std::string> duplicate_key(std::span<const pyjson::Member> members);
std::optional<std::string> duplicate_key_in(const pyjson::PyJson& v);

// "sha256:" over [code_hash, param_key, data_fingerprint or null, returns hash or null].
std::string trial_key(const JournalEntry& entry, const std::optional<std::string>& returns_hash);
// The digest of the same, from the members' texts.
Digest trial_digest(std::string_view code_hash, std::span<const pyjson::Member> params,
                    std::optional<std::string_view> data_fingerprint, std::optional<std::string_view> returns_hash);

// "sha256:" over the index description, a newline and the values as
// little-endian binary64.
std::expected<std::string, JournalError> returns_hash(const Returns& returns);

}  // namespace chain

namespace journal {

// Python's json.dumps of the name-sorted list of [name, value] pairs.
std::string param_key(std::span<const pyjson::Member> params);
// The same text, added to out.
void write_param_key(std::string& out, std::span<const pyjson::Member> params);

// total_return, then sharpe when the series has a spread.
std::expected<std::vector<std::pair<std::string, double>>, JournalError> run_metrics(std::span<const double> returns,
                                                                                   double periods_per_year);

}  // namespace journal
}  // namespace qv
