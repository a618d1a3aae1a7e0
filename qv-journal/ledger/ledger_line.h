// One line of a trial ledger: the open line that names the dataset by its
// identity, or a trial line that records one backtest trial. Lines are
// hash-chained and only their canonical text is ever accepted, so a line
// reads back to exactly the bytes that were hashed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qv-journal/ledger/data_identity.h"
#include "qv-journal/store/journal_error.h"
#include "qv-json/value.h"

namespace qv {

namespace shape {

enum class Market { stocks, crypto, fx, futures, other };

std::string_view market_name(Market m);
// A JSON string naming a market; any other name is the reader's unknown-variant text.
std::expected<Market, std::string> market_of(std::string_view name);
// The optional `market` of a request: null, a name, or {"<name>": null}.
std::expected<std::optional<Market>, std::string> read_market(const json::Value& value);

}  // namespace shape

enum class LineKind { open, trial };

inline constexpr std::size_t kLedgerLineCap = 65536;

struct LedgerLine {
  std::uint32_t v = 2;
  std::string ledger;
  std::uint64_t seq = 0;
  LineKind kind = LineKind::open;
  std::string prev;
  std::string head_nonce;
  std::uint64_t trials = 0;
  std::optional<data_identity::DataIdentity> identity;
  std::optional<std::string> trial_key;
  std::optional<std::uint64_t> trial_no;
  std::optional<std::string> fp;
  std::optional<std::string> nonce;
  std::optional<std::string> dataset_sha256;
  std::optional<std::string> code_id;
  std::optional<json::Object> module_sha256;
  std::optional<std::string> by;
  std::optional<std::string> session;
  std::optional<std::string> mode;
  std::optional<bool> sandboxed;
  std::optional<std::int64_t> t_first_ns;
  std::optional<std::int64_t> t_last_ns;
  std::optional<std::string> sandbox_backend;
  std::optional<std::string> landlock;
  std::optional<std::string> idea_id;
  std::optional<std::uint64_t> rec_unix;
  std::optional<shape::Market> market;

  // Canonical bytes; too_large past 65,536 bytes.
  std::expected<std::string, JournalError> to_raw() const;
  // One line without its newline; only the canonical text of a line that
  // keeps the shape rules is read.
  static std::expected<LedgerLine, JournalError> parse(std::string_view bytes);
  // The first shape rule the line breaks.
  std::optional<std::string> check_shape() const;
  std::optional<std::string> fence_shape() const;
};

namespace ledger {

struct TrialInput {
  std::string trial_key;
  std::string code_id;
  std::string by;
  std::optional<json::Object> module_sha256;
  std::optional<std::string> session;
  std::optional<std::string> mode;
  bool sandboxed = false;
};

struct BoxFacts {
  std::optional<std::string> sandbox_backend;
  std::optional<std::string> landlock;
};

struct Recorded {
  std::string ledger;
  std::string fp;
  std::string nonce;
  std::string hash;
  std::string head_nonce;
  std::string raw;
  std::uint64_t seq = 0;
  std::uint64_t trial_no = 0;
  std::uint64_t trials = 0;
  bool fresh = false;
};

// Where a new line goes: the previous line's hash, its seq and the count.
struct Link {
  std::string prev;
  std::uint64_t seq = 0;
  std::uint64_t trials = 0;
};

using Span = std::pair<std::int64_t, std::int64_t>;

std::optional<std::string> box_facts_ok(bool sandboxed, const std::optional<std::string>& sandbox_backend,
                                        const std::optional<std::string>& landlock);
bool is_sha_ref(std::string_view text);
bool is_hex64(std::string_view text);
bool valid_id(std::string_view text);
std::string genesis(std::string_view ledger_id);
std::expected<std::string, JournalError> fingerprint(std::string_view code_id, std::string_view dataset_sha256);
// The text's Unicode scalar values.
std::size_t scalar_count(std::string_view text);
// 1 to 200 scalar values (0 to 200 when empty is allowed), none a control character.
bool plain_label(std::string_view text, bool allow_empty);
// 32 random bytes as hex; "no random source: ..." when the system has none.
std::expected<std::string, JournalError> fresh_nonce();

std::expected<LedgerLine, JournalError> trial_line(std::string_view ledger_id, const Link& link,
                                                   std::string_view dataset_sha256, std::optional<Span> span,
                                                   const TrialInput& trial, const BoxFacts& box,
                                                   const std::optional<std::string>& idea_id);
std::optional<Span> span_of(std::span<const std::int64_t> times);
Recorded appended(std::string_view ledger_id, const LedgerLine& line, std::string_view raw);

}  // namespace ledger
}  // namespace qv
